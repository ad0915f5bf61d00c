// The main window's render control: the overwrite question, one job per dimension through
// the progress dialog, and the summary of what was written.
#include "gui/terralyn_qt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>

#include "core/block_probe.h"
#include "core/render_thread.h"
#include "gui/map_tiles.h"
#include "gui/map_view.h"
#include "gui/terralyn_qt_parts.h"
#include "ui_terralyn_qt.h"

using namespace window_parts;

void TerralynQt::updateRenderButton() {
  const bool haveWorld = ui->worldDimension->count() > 0, haveOutput = !ui->outputPath->path().isEmpty();
  // While a world is being read, the dimensions on screen belong to the world before it.
  QString whyNot;
  if (rendering)
    whyNot = tr("A render is running: its progress and Cancel are above the map");
  else if (queriesPending > 0)
    whyNot = tr("Reading the world");
  else if (!haveWorld)
    whyNot = tr("Choose a world with chunks first");
  else if (!haveOutput)
    whyNot = tr("Choose where to save the map: \"Save to\" on the Output tab");
  enableWithReason(ui->render, whyNot.isEmpty(), QString(), whyNot);
  ui->render->setToolTipDuration(0);
}

void TerralynQt::startRender() {
  pendingDimensions.clear();
  finishedSummaries.clear();
  renderErrors.clear();
  const bool several = ui->allDimensions->isChecked();
  if (several) {
    if (!QFileInfo(ui->outputPath->path()).isDir() && !outputIsDefault()) {
      showError(tr("To render all dimensions, choose a folder for the output."));
      return;
    }
    for (const SaveDimension& dimension : saves.value(shownSavePath).dimensions) pendingDimensions.append(dimension.name);
  } else {
    pendingDimensions.append(currentDimension());
  }
  if (pendingDimensions.isEmpty()) return;
  const QString folder = saves.value(shownSavePath).folder;
  rememberRecent(folder.isEmpty() ? shownSavePath : folder, saves.value(shownSavePath).name);
  // Never replace what is there without asking: an image of the output's name, or region
  // or chunk images in the chosen folder.
  const QString type = ui->outputType->currentData().toString();
  QStringList existing;
  for (const QString& dimension : pendingDimensions) {
    const QString output = renderOutput(dimension, several);
    if (type == QLatin1String("region") || type == QLatin1String("chunk")) {
      const int found = QDir(output).entryList({QStringLiteral("r.*")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size();
      if (found > 0) existing << tr("%1 already holds map images (%2 of them).").arg(output).arg(found);
    } else if (QFileInfo(output).isFile()) {
      existing << tr("%1 already exists.").arg(output);
    }
  }
  if (existing.isEmpty()) return runRender();
  auto* box = new QMessageBox(QMessageBox::Question, tr("Replace the existing map?"),
                              existing.join(QLatin1Char('\n')) + QLatin1Char('\n') + tr("Render and replace?"),
                              QMessageBox::Yes | QMessageBox::Cancel, this);
  box->setObjectName(QStringLiteral("confirmOverwrite"));
  box->setTextFormat(Qt::PlainText);
  box->button(QMessageBox::Yes)->setText(tr("Replace"));
  box->setDefaultButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box] {
    if (box->clickedButton() == box->button(QMessageBox::Yes))
      runRender();
    else
      pendingDimensions.clear();
  });
  box->open();
}

void TerralynQt::runRender() {
  rendering = true;
  renderedWorld = shownSavePath;
  renderedAll = ui->allDimensions->isChecked();
  updateRenderButton();
  summary->hide();
  lastImageType = ui->outputType->currentData().toString();
  startNextDimension();
}

void TerralynQt::startNextDimension() {
  const QString dimension = pendingDimensions.takeFirst();
  const bool several = ui->allDimensions->isChecked();
  core->setOptions(renderOptions(dimension));
  renderedDimension = dimension;
  lastOutput = renderOutput(dimension, several);
  // Folders made up for a dimension, or the default output's, may not exist yet.
  if (several || outputIsDefault()) {
    const QString type = ui->outputType->currentData().toString();
    const bool wholeImage = type == QLatin1String("image_direct") || type.startsWith(QLatin1String("tiny"));
    QDir().mkpath(wholeImage ? QFileInfo(lastOutput).absolutePath() : lastOutput);
  }
  // The map shows this render as it happens, over the one kept from before.
  const QString regionFolder = dimensionPaths.value(dimension);
  const bool shown = lastImageType != QLatin1String("chunk") && !lastImageType.startsWith(QLatin1String("tiny"));
  beginRenderedMap(regionFolder, shown);
  render->show();
  render->start(regionFolder, lastOutput);
}

void TerralynQt::showRenderSummary(const RenderOutcome& outcome) {
  QString text;
  const QFileInfo output(lastOutput);
  const bool oneImage = !output.isDir();
  if (ui->allDimensions->isChecked()) {
    text = tr("Wrote %1 dimensions into %2.").arg(finishedSummaries.size()).arg(lastOutput);
    summaryText->setText(text + QLatin1Char('\n') + finishedSummaries.join(QLatin1Char('\n')));
    openImage->setVisible(false);
    showInFolder->setVisible(true);
    summary->show();
    return;
  }
  if (oneImage) {
    const QSize size = QImageReader(lastOutput).size();
    text = size.isValid() ? tr("Wrote %1 (%2 \u00d7 %3 pixels).").arg(lastOutput).arg(size.width()).arg(size.height())
                          : tr("Wrote %1.").arg(lastOutput);
  } else {
    const int images = QDir(lastOutput).entryList({QStringLiteral("r.*")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size();
    text = lastImageType == QLatin1String("chunk")
               ? tr("Wrote chunk images into %1 folders in %2.").arg(images).arg(lastOutput)
               : tr("Wrote %1 region images into %2.").arg(images).arg(lastOutput);
  }
  // What became of the chunks, failures by kind.
  text += QLatin1Char(' ') + outcome.summary + tr(", in %1 s.").arg(outcome.seconds, 0, 'f', 1);
  if (!outcome.firstChunkFailure.isEmpty()) text += QLatin1Char('\n') + tr("First unreadable chunk: %1").arg(outcome.firstChunkFailure);
  // What the packs left to the colour file; the first few, then how many more.
  for (int i = 0; i < outcome.packNotes.size() && i < 3; ++i) text += QLatin1Char('\n') + tr("Packs: %1").arg(outcome.packNotes[i]);
  if (outcome.packNotes.size() > 3) text += QLatin1Char('\n') + tr("Packs: %1 more notes").arg(outcome.packNotes.size() - 3);
  summaryText->setText(text);
  openImage->setVisible(oneImage);
  showInFolder->setVisible(true);
  summary->show();
}

void TerralynQt::showCancelled() {
  // Never the counts of a job that was stopped: they describe nothing that was written.
  const bool oneImage = lastImageType == QLatin1String("image_direct") || lastImageType.startsWith(QLatin1String("tiny"));
  QString text = oneImage ? tr("Render cancelled: %1 was not written.").arg(lastOutput)
                          : tr("Render cancelled: the images in %1 are not complete.").arg(lastOutput);
  if (!finishedSummaries.isEmpty())
    text += QLatin1Char('\n') + tr("Written before it: %1").arg(finishedSummaries.join(QStringLiteral("; ")));
  text += QLatin1Char('\n') + tr("The map shows the last render that completed.");
  summaryText->setText(text);
  openImage->setVisible(false);
  showInFolder->setVisible(QFileInfo(lastOutput).isDir());
  summary->show();
  statusBar()->showMessage(tr("Render cancelled"), 10000);
}

void TerralynQt::onRenderDone() {
  const RenderOutcome& outcome = render->outcome();
  const bool several = ui->allDimensions->isChecked();
  if (outcome.reported && !outcome.cancelled && !outcome.summary.isEmpty())
    finishedSummaries.append(several ? dimensionLabel(renderedDimension) + QStringLiteral(": ") + outcome.summary
                                     : outcome.summary);
  if (outcome.reported && !outcome.ok && !outcome.cancelled)
    renderErrors.append(outcome.error.isEmpty() ? tr("The render did not complete.") : outcome.error);
  // The map of a finished render replaces the one kept before (saved in the background);
  // any other end leaves that one, on screen and on disk.
  if (outcome.reported && outcome.ok) {
    keepRenderedMap();
    // Its legend replaces the one of the map before (none unless it is a map of biomes).
    legends.insert(dimensionPaths.value(renderedDimension), outcome.biomes);
    rememberLegend(dimensionPaths.value(renderedDimension), outcome.biomes.empty() ? QString() : outcome.biomesFile);
    showLegend();
    readMarkers(true);  // signs may have changed since they were read
  } else {
    dropRenderedMap();
    readMarkers(false);
  }
  // A cancel stops the dimensions still to come; a failure does not.
  if (!pendingDimensions.isEmpty() && !(outcome.reported && outcome.cancelled)) {
    startNextDimension();
    return;
  }
  pendingDimensions.clear();
  rendering = false;
  updateRenderButton();
  // How many chunks were drawn, failed by kind, or left out, for the last render.
  if (!finishedSummaries.isEmpty()) statusBar()->showMessage(finishedSummaries.join(QStringLiteral("; ")));
  // After several dimensions the map returns to the one selected.
  if (several) showMapOf(dimensionPaths.value(currentDimension()));
  if (outcome.reported && outcome.cancelled) {
    showCancelled();
    return;
  }
  if (!renderErrors.isEmpty()) {
    showError(renderErrors.join(QStringLiteral("\n")));
    return;
  }
  if (!outcome.reported) return;
  if (several) lastOutput = ui->outputPath->path();
  showRenderSummary(outcome);
  if (ui->openFolder->isChecked()) {
    const QFileInfo output(several ? ui->outputPath->path() : lastOutput);
    openOnDesktop(output.isDir() ? output.absoluteFilePath() : output.absolutePath(), tr("the output's folder"));
  }
  if (ui->autoClose->isChecked()) QCoreApplication::quit();
}
