#include "gui/terralyn_qt.h"

#include <algorithm>

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStandardItemModel>
#include <QThread>
#include <QUrl>

#include "base/platform.h"
#include "base/version.h"
#include "colors/block_color_table.h"
#include "core/render_thread.h"
#include "discovery/day_phase.h"
#include "discovery/world_folder.h"
#include "gui/render_dialog.h"
#include "gui/terralyn_icon.xpm"
#include "ui_terralyn_qt.h"

namespace {
const QString defaultColorsName = QStringLiteral("blockcolors.conf");

QString programTitle() { return QStringLiteral("Terralyn %1").arg(QString::fromUtf8(terralynVersion())); }
}  // namespace

TerralynQt::TerralynQt(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::TerralynQt), core(std::make_shared<RenderThread>()) {
  setWindowIcon(QIcon(QPixmap(terralyn_icon_xpm)));
  ui->setupUi(this);
  setWindowTitle(programTitle());
  ui->settings->setCurrentIndex(0);

  setUpWorldQueries();
  setUpInputTab();
  setUpOutputTab();
  setUpAdvancedTab();
  render = new Render(core.get(), this);
  render->setModal(true);
  connect(ui->render, &QPushButton::clicked, this, &TerralynQt::startRender);
  connect(render, &Render::done, this, &TerralynQt::onRenderDone);

  loadSettings();
  workerThread->start(QThread::InheritPriority);
  emit getSavePaths();
}

void TerralynQt::setUpWorldQueries() {
  qRegisterMetaType<SaveData>("SaveData");
  workerThread = new QThread();
  worker = new Worker();
  worker->moveToThread(workerThread);
  connect(this, &TerralynQt::getSavePaths, worker, &Worker::getSavePaths);
  connect(worker, &Worker::updateSavePaths, this, &TerralynQt::fillSaveList);
  connect(this, &TerralynQt::getSaveInfo, worker, &Worker::getSaveInfoPath);
  connect(this, &TerralynQt::getSaveInfoName, worker, &Worker::getSaveInfoName);
  connect(worker, &Worker::updateSaveInfo, this, &TerralynQt::onSaveInfo);
}

void TerralynQt::setUpInputTab() {
  // Everything shown here is read from world files: never interpret it as markup.
  for (QLabel* label : {ui->chunkCount, static_cast<QLabel*>(ui->seed), ui->time, ui->dayTime, ui->minecraftVersion})
    label->setTextFormat(Qt::PlainText);
  ui->seed->setCursor(Qt::PointingHandCursor);
  ui->seed->setToolTip(tr("Click to copy the seed"));
  connect(ui->seed, &ClickableLabel::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(ui->seed->text(), QClipboard::Clipboard); });

  ui->customPath->setTitle(tr("Minecraft folder"));
  ui->customPath->setBrowseType(BrowseFile::OpenDir);
  // Dimension names are listed alphabetically; the items themselves stay in discovery order.
  dimensionItems = qobject_cast<QStandardItemModel*>(ui->worldDimension->model());
  auto* sorted = new QSortFilterProxyModel(ui->worldDimension);
  dimensionItems->setParent(sorted);
  sorted->setSourceModel(dimensionItems);
  ui->worldDimension->setModel(sorted);
  sorted->sort(0, Qt::AscendingOrder);

  connect(ui->worldSaves, &QComboBox::currentTextChanged, this, &TerralynQt::selectWorldName);
  connect(ui->customPath, &BrowseFile::done, this, &TerralynQt::selectWorldFolder);
  connect(ui->worldDimension, &QComboBox::currentTextChanged, this, &TerralynQt::showChunkCount);
  connect(ui->worldDimension, &QComboBox::currentTextChanged, this, &TerralynQt::followDimensionRange);
}

void TerralynQt::setUpOutputTab() {
  connect(ui->renderType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    const bool defaultMode = ui->renderType->itemData(index).toString() == QLatin1String("default");
    ui->optionNight->setEnabled(defaultMode);
    ui->optionHeightGradient->setEnabled(defaultMode);
  });
  ui->renderType->addItem(tr("Default"), QStringLiteral("default"));
  ui->renderType->addItem(tr("Gray map"), QStringLiteral("gray"));
  ui->renderType->addItem(tr("Color map"), QStringLiteral("color"));
  // Follow every change (drags, keys, loaded settings), not only drags.
  connect(ui->sliceAmount, &QSlider::valueChanged, ui->sliceLabel, QOverload<int>::of(&QLabel::setNum));

  // Cropping concerns the whole-world image; region images always cover whole regions.
  connect(ui->outputType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    ui->optionCrop->setEnabled(ui->outputType->itemData(index).toString() == QLatin1String("image_direct"));
  });
  ui->outputType->addItem(tr("Image"), QStringLiteral("image_direct"));
  ui->outputType->addItem(tr("Map"), QStringLiteral("region"));
  ui->outputPath->setTitle(tr("Save output"));
  ui->outputPath->setBrowseType(BrowseFile::OpenDir);
  connect(ui->outputPath, &BrowseFile::done, this, &TerralynQt::updateRenderButton);
  connect(ui->outputPath, &BrowseFile::edited, this, &TerralynQt::updateRenderButton);
}

void TerralynQt::setUpAdvancedTab() {
  ui->disableHeightmap->setEnabled(false);
  ui->colorsPath->setTitle(tr("BlockColor file"));
  ui->colorsPath->setBrowseType(BrowseFile::OpenFile);
  ui->colorsPath->setFileType(tr("BlockColor files (*.conf)"));
}

TerralynQt::~TerralynQt() {
  // A query in progress finishes first; requests still queued are dropped.
  workerThread->quit();
  workerThread->wait();
  delete workerThread;
  delete worker;
  saveSettings();
  delete ui;
}

void TerralynQt::fillSaveList(const QStringList& list) {
  saves.clear();
  haveSaves = !list.isEmpty();
  ui->worldSaves->clear();
  ui->worldSaves->setEnabled(haveSaves);
  if (!haveSaves) {
    ui->worldSaves->addItem(tr("No worlds found"));
    showNoWorld();
    return;
  }
  // The first name becomes current and is queried at once.
  ui->worldSaves->addItems(list);
}

void TerralynQt::selectWorldName(const QString& name) {
  // Clearing the list and the "No worlds found" line are no worlds to ask about.
  if (!haveSaves || name.isEmpty()) return;
  lockWorldInputs();
  emit getSaveInfoName(name);
}

void TerralynQt::selectWorldFolder(const QString& path) {
  lockWorldInputs();
  emit getSaveInfo(path);
}

void TerralynQt::lockWorldInputs() {
  ++queriesPending;
  ui->worldSaves->setEnabled(false);
  ui->worldDimension->setEnabled(false);
  ui->customPath->setEnabled(false);
  ui->render->setEnabled(false);
}

void TerralynQt::onSaveInfo(const QString& path, const SaveData& data) {
  if (queriesPending > 0) --queriesPending;
  saves.insert(path, data);
  showSaveInfo(path);
  ui->worldSaves->setEnabled(haveSaves);
  ui->customPath->setEnabled(true);
  ui->worldDimension->setEnabled(!data.dimensions.isEmpty());
}

void TerralynQt::showSaveInfo(const QString& path) {
  dimensionItems->removeRows(0, dimensionItems->rowCount());
  const auto entry = saves.constFind(path);
  if (entry == saves.constEnd()) {
    emit getSaveInfo(path);
    return;
  }
  shownSavePath = path;
  setWindowTitle(entry->name.isEmpty() ? programTitle() : entry->name + QStringLiteral(" - ") + programTitle());
  // The first dimension added becomes current; the proxy shows the names sorted.
  for (const SaveDimension& dimension : entry->dimensions) {
    dimensionPaths.insert(dimension.name, dimension.path);
    auto* item = new QStandardItem(dimension.name);
    item->setData(dimension.path, Qt::UserRole);
    dimensionItems->appendRow(item);
  }
  if (entry->dimensions.isEmpty()) showChunkCount(QString());
  ui->seed->setText(QString::number(entry->seed));
  ui->time->setText(QString::number(dayCount(entry->dayTime)));
  // The command line's phase names, through the translation call.
  ui->dayTime->setText(QCoreApplication::translate("TerralynQt", dayPhase(entry->dayTime)));
  ui->minecraftVersion->setText(entry->version);
  // In words, what the folder is not or what of it could not be read.
  if (entry->problem.isEmpty())
    statusBar()->clearMessage();
  else
    statusBar()->showMessage(entry->problem);
  updateRenderButton();
}

void TerralynQt::showNoWorld() {
  dimensionItems->removeRows(0, dimensionItems->rowCount());
  shownSavePath.clear();
  setWindowTitle(programTitle());
  ui->chunkCount->setText(QStringLiteral("0"));
  for (QLabel* label : {static_cast<QLabel*>(ui->seed), ui->time, ui->dayTime, ui->minecraftVersion})
    label->clear();
  ui->worldDimension->setEnabled(false);
  ui->customPath->setEnabled(true);
  updateRenderButton();
}

void TerralynQt::showChunkCount(const QString& dimension) {
  ui->chunkCount->setText(QStringLiteral("0"));
  if (dimension.isEmpty()) return;
  // The world on screen, not the custom field: the user may have picked a listed world
  // after choosing a folder.
  for (const SaveDimension& entry : saves.value(shownSavePath).dimensions) {
    if (entry.name == dimension) {
      ui->chunkCount->setText(QString::number(entry.chunks));
      return;
    }
  }
}

void TerralynQt::updateRenderButton() {
  const bool possible = ui->worldDimension->count() > 0 && !ui->outputPath->path().isEmpty();
  // While a world is being read, the dimensions on screen belong to the world before it.
  ui->render->setEnabled(possible && !rendering && queriesPending == 0);
  if (rendering)
    ui->render->setToolTip(tr("A render is still stopping"));
  else if (queriesPending > 0)
    ui->render->setToolTip(tr("Reading the world"));
  else
    ui->render->setToolTip(possible ? QString() : tr("Requires valid world and output location"));
  ui->render->setToolTipDuration(0);
}

OptionMap TerralynQt::renderOptions() const { return renderOptions(ui->worldDimension->currentText()); }

OptionMap TerralynQt::renderOptions(const QString& dimension) const {
  OptionMap options;
  options["threads"] = ui->threadCount->value();
  const QString colors = ui->colorsPath->path();
  if (!colors.isEmpty()) {
    std::string path = colors.toStdString();
    // The default name means the colour file shipped with the program unless the user
    // keeps one of that name in the working folder.
    if (colors == defaultColorsName && !QFileInfo::exists(colors)) {
      const std::string installed = defaultColorFile();
      if (!installed.empty()) path = installed;
    }
    options["colors"] = path;
  }
  // The world and dimension decide the dimension's type: its range, ceiling and sky.
  const QString world = saves.value(shownSavePath).world;
  if (!world.isEmpty() && !dimension.isEmpty()) {
    options["world"] = world.toStdString();
    options["dimension"] = dimension.toStdString();
  }
  options["imageType"] = ui->outputType->currentData().toString().toStdString();
  options["mode"] = ui->renderType->currentData().toString().toStdString();
  if (ui->slice->isChecked()) options["slice"] = ui->sliceAmount->value();
  if (ui->optionNight->isChecked()) options["night"] = true;
  if (ui->optionOpaque->isChecked()) options["opaque"] = true;
  if (ui->optionCavemode->isChecked()) options["cave"] = true;
  if (ui->optionHeightGradient->isChecked()) options["heightgradient"] = true;
  if (ui->optionUnfinished->isChecked()) options["unfinished"] = true;
  if (ui->optionRoof->isChecked()) options["roof"] = true;
  if (ui->optionCrop->isChecked()) options["crop"] = true;
  if (ui->shadeRange->isChecked()) {
    options["shadeMin"] = ui->shadeMin->value();
    options["shadeMax"] = ui->shadeMax->value();
  }
  return options;
}

QString TerralynQt::renderOutput() const { return renderOutput(ui->worldDimension->currentText(), false); }

QString TerralynQt::renderOutput(const QString& dimension, bool several) const {
  const QString output = ui->outputPath->path();
  const bool image = ui->outputType->currentData().toString() == QLatin1String("image_direct");
  if (!QFileInfo(output).isDir() || (!image && !several)) return output;
  const QString name = QString::fromStdString(
      imageFileName(saves.value(shownSavePath).name.toStdString(), dimension.toStdString()));
  // Several region outputs go into folders named as their images would be.
  return QDir(output).filePath(image ? name : name.chopped(4));
}

void TerralynQt::startRender() {
  pendingDimensions.clear();
  finishedSummaries.clear();
  renderErrors.clear();
  if (ui->allDimensions->isChecked()) {
    if (!QFileInfo(ui->outputPath->path()).isDir()) {
      showError(tr("To render all dimensions, choose a folder for the output."));
      return;
    }
    for (const SaveDimension& dimension : saves.value(shownSavePath).dimensions) pendingDimensions.append(dimension.name);
  } else {
    pendingDimensions.append(ui->worldDimension->currentText());
  }
  if (pendingDimensions.isEmpty()) return;
  rendering = true;
  updateRenderButton();
  startNextDimension();
}

void TerralynQt::startNextDimension() {
  const QString dimension = pendingDimensions.takeFirst();
  const bool several = ui->allDimensions->isChecked();
  core->setOptions(renderOptions(dimension));
  renderedDimension = dimension;
  lastOutput = renderOutput(dimension, several);
  // Region images go into a folder; one made up for a dimension may not exist yet.
  if (several && ui->outputType->currentData().toString() != QLatin1String("image_direct")) QDir().mkpath(lastOutput);
  render->show();
  render->start(dimensionPaths.value(dimension), lastOutput);
}

void TerralynQt::onRenderDone() {
  const RenderOutcome& outcome = render->outcome();
  const bool several = ui->allDimensions->isChecked();
  if (outcome.reported && !outcome.summary.isEmpty())
    finishedSummaries.append(several ? renderedDimension + QStringLiteral(": ") + outcome.summary : outcome.summary);
  if (outcome.reported && !outcome.ok && !outcome.cancelled)
    renderErrors.append(outcome.error.isEmpty() ? tr("The render did not complete.") : outcome.error);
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
  if (outcome.reported && outcome.cancelled) return;
  if (!renderErrors.isEmpty()) {
    showError(renderErrors.join(QStringLiteral("\n")));
    return;
  }
  if (!outcome.reported) return;
  if (ui->openFolder->isChecked()) {
    const QFileInfo output(several ? ui->outputPath->path() : lastOutput);
    QDesktopServices::openUrl(QUrl::fromLocalFile(output.isDir() ? output.absoluteFilePath() : output.absolutePath()));
  }
  if (ui->autoClose->isChecked()) QCoreApplication::quit();
}

void TerralynQt::followDimensionRange(const QString& dimension) {
  for (const SaveDimension& entry : saves.value(shownSavePath).dimensions) {
    if (entry.name != dimension) continue;
    // Any height of the dimension's range, negative ones too; a value outside is clamped.
    ui->sliceAmount->setRange(entry.minY, entry.maxY - 1);
    return;
  }
}

void TerralynQt::showError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Render failed"), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("renderError"));
  // Paths and names in it come from the user's files: never markup.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TerralynQt::loadSettings() {
  QSettings settings;
  ui->outputPath->setPath(settings.value("outputPath").toString());
  ui->colorsPath->setPath(settings.value("colorsPath").toString());
  for (auto [key, combo] : {std::pair{"renderType", ui->renderType}, std::pair{"outputType", ui->outputType}}) {
    const int index = combo->findData(settings.value(key).toString(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (settings.contains(key) && index >= 0) combo->setCurrentIndex(index);
  }
  ui->slice->setChecked(settings.contains("slice"));
  if (settings.contains("slice")) ui->sliceAmount->setValue(settings.value("slice").toInt());
  ui->optionNight->setChecked(settings.value("night", false).toBool());
  ui->optionCavemode->setChecked(settings.value("cave", false).toBool());
  ui->optionHeightGradient->setChecked(settings.value("heightgradient", false).toBool());
  ui->optionOpaque->setChecked(settings.value("opaque", false).toBool());
  ui->optionUnfinished->setChecked(settings.value("unfinished", false).toBool());
  ui->optionRoof->setChecked(settings.value("roof", false).toBool());
  ui->optionCrop->setChecked(settings.value("crop", true).toBool());
  ui->allDimensions->setChecked(settings.value("allDimensions", false).toBool());
  ui->shadeRange->setChecked(settings.contains("shadeMin") && settings.contains("shadeMax"));
  if (ui->shadeRange->isChecked()) {
    ui->shadeMin->setValue(settings.value("shadeMin").toInt());
    ui->shadeMax->setValue(settings.value("shadeMax").toInt());
  }
  // One worker per logical processor unless the user chose otherwise.
  ui->threadCount->setValue(settings.value("threads", int(std::max(1u, platform::hardwareThreads()))).toInt());
  ui->openFolder->setChecked(settings.value("openFolder", false).toBool());
  ui->autoClose->setChecked(settings.value("autoClose", false).toBool());
  if (ui->colorsPath->path().isEmpty()) ui->colorsPath->setPath(defaultColorsName);
}

void TerralynQt::saveSettings() {
  QSettings settings;
  settings.setValue("outputPath", ui->outputPath->path());
  settings.setValue("colorsPath", ui->colorsPath->path());
  settings.setValue("renderType", ui->renderType->currentData());
  settings.setValue("outputType", ui->outputType->currentData());
  if (ui->slice->isChecked())
    settings.setValue("slice", ui->sliceAmount->value());
  else
    settings.remove("slice");
  settings.setValue("night", ui->optionNight->isChecked());
  settings.setValue("cave", ui->optionCavemode->isChecked());
  settings.setValue("heightgradient", ui->optionHeightGradient->isChecked());
  settings.setValue("opaque", ui->optionOpaque->isChecked());
  settings.setValue("unfinished", ui->optionUnfinished->isChecked());
  settings.setValue("roof", ui->optionRoof->isChecked());
  settings.setValue("crop", ui->optionCrop->isChecked());
  settings.setValue("allDimensions", ui->allDimensions->isChecked());
  if (ui->shadeRange->isChecked()) {
    settings.setValue("shadeMin", ui->shadeMin->value());
    settings.setValue("shadeMax", ui->shadeMax->value());
  } else {
    settings.remove("shadeMin");
    settings.remove("shadeMax");
  }
  settings.setValue("threads", ui->threadCount->value());
  settings.setValue("openFolder", ui->openFolder->isChecked());
  settings.setValue("autoClose", ui->autoClose->isChecked());
}
