/*
 * Builds the main window, takes it down again and carries the user's choices from one run to the
 * next. The constructor sets up the parts, restores the settings and only then starts the thread
 * that answers world queries. While a render runs, each finished region is copied on its worker,
 * passed on by the queued regionFinished() and added to the incoming map. The destructor ends the
 * render, the disk tasks and the query thread before it saves the settings. loadSettings() and
 * saveSettings() mirror each other key by key, and for the slice and the shade range the presence
 * of the key itself means "on".
 */
#include "gui/terralyn_qt.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QMessageBox>
#include <QSettings>
#include <QKeyEvent>
#include <QThread>
#include <QThreadPool>

#include "base/platform.h"
#include "base/version.h"
#include "colors/biome_table.h"
#include "core/block_probe.h"
#include "core/render_thread.h"
#include "core/world_render.h"
#include "gui/map_tiles.h"
#include "gui/map_view.h"
#include "gui/terralyn_icon.xpm"
#include "gui/terralyn_qt_parts.h"
#include "render/relief.h"
#include "ui_terralyn_qt.h"

using namespace window_parts;

QString window_parts::programTitle() { return QStringLiteral("Terralyn %1").arg(QString::fromUtf8(terralynVersion())); }

TerralynQt::TerralynQt(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::TerralynQt), core(std::make_shared<RenderThread>()) {
  setWindowIcon(QIcon(QPixmap(terralyn_icon_xpm)));
  ui->setupUi(this);
  setWindowTitle(programTitle());
  // The window opens on the first page, whichever one was current in the form.
  ui->settings->setCurrentIndex(0);

  setUpWorldQueries();
  setUpInputTab();
  setUpOutputTab();
  setUpAdvancedTab();
  setUpPacks();
  setUpTooltips();
  // The render's progress, shown above the map while a render runs.
  render = new Render(core.get(), this);
  render->setObjectName(QStringLiteral("renderProgress"));
  render->hide();
  setUpMap();
  setAcceptDrops(true);

  connect(ui->render, &QPushButton::clicked, this, &TerralynQt::startRender);
  connect(render, &Render::done, this, &TerralynQt::onRenderDone);
  // From a pool worker: copy the pixels there, add them to the map on this thread.
  connect(this, &TerralynQt::regionFinished, this, [this](int x, int z, const QImage& pixels) {
    if (!incoming) return;  // a render whose map was given up
    incoming->addRegion(x, z, pixels);
    map->tilesChanged();
  }, Qt::QueuedConnection);
  core->onRegionPixels([this](const RegionPixels& region) {
    // This image only wraps the region's memory, which must hold 512 * 512 * 4 = 1,048,576 bytes.
    // The deep copy sent below is what the queued slot can still use after this callback has
    // returned.
    const QImage view(reinterpret_cast<const uchar*>(region.pixels.data()), 512, 512, QImage::Format_RGBA8888);
    emit regionFinished(region.x, region.z, view.copy());
  });

  // Comes before the first query, which asks for the saves folder read here.
  loadSettings();
  workerThread->start(QThread::InheritPriority);
  fillSavesFolderMenu();
  emit getSavePaths(chosenSavesFolder);
}

void TerralynQt::keyPressEvent(QKeyEvent* event) {
  // Escape that no control used (the map, the settings) stops a render.
  if (event->key() == Qt::Key_Escape && rendering && !render->isHidden()) return render->cancel();
  QMainWindow::keyPressEvent(event);
}

TerralynQt::~TerralynQt() {
  // A job still running reports to this window: stop it while the window is whole.
  core->cancel();
  // Gives up the window's hold on the thread while `render`, whose callbacks the thread keeps,
  // still exists: that panel is a child widget and goes only with the base class.
  core.reset();
  // The map of a render that ended is still being kept: let it be, so it is there next time.
  dropRenderedMap();
  diskWork->waitForDone();
  // A query in progress finishes first; requests still queued are dropped.
  workerThread->quit();
  // quit() only asks the event loop to end. Without the wait, the thread and the worker could be
  // deleted in the middle of a query.
  workerThread->wait();
  delete workerThread;
  delete worker;
  // Reads the controls through `ui`, so it has to come before the delete.
  saveSettings();
  delete ui;
}

void TerralynQt::enableWithReason(QWidget* widget, bool enabled, const QString& tip, const QString& whyNot) {
  widget->setEnabled(enabled);
  // Without a tip the reason stands alone, so the tooltip never begins with a blank line.
  widget->setToolTip(enabled || whyNot.isEmpty() ? tip : tip.isEmpty() ? whyNot : tip + QLatin1Char('\n') + whyNot);
}

void TerralynQt::showError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Render failed"), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("renderError"));
  // Paths and names in it come from the user's files: never markup.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the caller carries on while the message is up; the box is on the
  // heap and deletes itself when closed.
  box->open();
}

void TerralynQt::loadSettings() {
  QSettings settings;
  ui->outputPath->setPath(settings.value("outputPath").toString());
  chosenSavesFolder = settings.value("savesFolder").toString();
  ui->colorsPath->setPath(settings.value("colorsPath").toString());
  ui->packs->setPacks(settings.value("packs").toStringList());
  for (auto [key, combo] : {std::pair{"renderType", ui->renderType}, std::pair{"outputType", ui->outputType}}) {
    // The choice is stored as the entry's data, not its position, so it survives a new order of
    // entries. A value no longer offered gives -1 and leaves the form's choice. The test for the
    // key matters because a missing one reads as an empty string, which an entry's data could
    // match.
    const int index = combo->findData(settings.value(key).toString(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (settings.contains(key) && index >= 0) combo->setCurrentIndex(index);
  }
  // The key exists only while the slice is on. Without it the amount keeps the control's own
  // value.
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
  // The range counts only as a pair: with one key missing it stays off and neither box is touched.
  ui->shadeRange->setChecked(settings.contains("shadeMin") && settings.contains("shadeMax"));
  if (ui->shadeRange->isChecked()) {
    ui->shadeMin->setValue(settings.value("shadeMin").toInt());
    ui->shadeMax->setValue(settings.value("shadeMax").toInt());
  }
  // Relief and water depth are on until the user turns them off.
  ui->optionRelief->setChecked(settings.value("relief", true).toBool());
  ui->reliefStrength->setValue(settings.value("reliefStrength", Relief::kDefaultStrength).toInt());
  // setChecked() sends toggled() only when the state changes, so the strength is enabled or greyed
  // here and not left to a signal.
  ui->reliefStrength->setEnabled(ui->optionRelief->isChecked());
  ui->optionWaterDepth->setChecked(settings.value("waterdepth", true).toBool());
  ui->optionBiomes->setChecked(settings.value("biomes", true).toBool());
  ui->biomeBlend->setValue(settings.value("biomeBlend", 2).toInt());
  ui->biomeBlend->setEnabled(ui->optionBiomes->isChecked());
  // One worker per logical processor unless the user chose otherwise.
  ui->threadCount->setValue(settings.value("threads", int(std::max(1u, platform::hardwareThreads()))).toInt());
  ui->openFolder->setChecked(settings.value("openFolder", false).toBool());
  ui->autoClose->setChecked(settings.value("autoClose", false).toBool());
  // Covers both a first start and a field that was saved empty.
  if (ui->colorsPath->path().isEmpty()) ui->colorsPath->setPath(defaultColorsName);
  // Comes after the types and options are restored, since they decide which controls are enabled.
  updateOptionControls();
  lastWorld = lastDimensionWorld = settings.value("lastWorld").toString();
  lastWorldIsFolder = settings.value("lastWorldIsFolder", false).toBool();
  lastDimension = settings.value("lastDimension").toString();
  const int recent = settings.beginReadArray("recentWorlds");
  // A longer stored list is cut: of 10 entries the first 8 are read. Empty and repeated paths are
  // skipped, and path and name are added together, so one index fits both lists.
  for (int i = 0; i < std::min(recent, int(kMaxRecentWorlds)); ++i) {
    settings.setArrayIndex(i);
    const QString path = settings.value("path").toString();
    if (path.isEmpty() || recentPaths.contains(path)) continue;
    recentPaths.append(path);
    recentNames.append(settings.value("name").toString());
  }
  settings.endArray();
  fillRecentMenu();
}

void TerralynQt::saveSettings() {
  QSettings settings;
  // The default output is not stored: it depends on the world, and a stored one would come back as
  // the user's own choice.
  if (outputIsDefault() || ui->outputPath->path().isEmpty())
    settings.remove("outputPath");
  else
    settings.setValue("outputPath", ui->outputPath->path());
  if (chosenSavesFolder.isEmpty())
    settings.remove("savesFolder");
  else
    settings.setValue("savesFolder", chosenSavesFolder);
  settings.setValue("colorsPath", ui->colorsPath->path());
  settings.setValue("packs", ui->packs->packs());
  settings.setValue("renderType", ui->renderType->currentData());
  settings.setValue("outputType", ui->outputType->currentData());
  // Switched off, the key has to go: loadSettings() takes its mere presence as "on", whatever its
  // value.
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
    // Both keys go together, as loadSettings() needs both to switch the range on.
    settings.remove("shadeMin");
    settings.remove("shadeMax");
  }
  settings.setValue("relief", ui->optionRelief->isChecked());
  settings.setValue("reliefStrength", ui->reliefStrength->value());
  settings.setValue("waterdepth", ui->optionWaterDepth->isChecked());
  settings.setValue("biomes", ui->optionBiomes->isChecked());
  settings.setValue("biomeBlend", ui->biomeBlend->value());
  settings.setValue("threads", ui->threadCount->value());
  settings.setValue("openFolder", ui->openFolder->isChecked());
  settings.setValue("autoClose", ui->autoClose->isChecked());
  // With no world on screen the keys are left alone, so the world remembered earlier is kept.
  if (!shownSavePath.isEmpty()) {
    // value() gives an empty SaveData for an unknown path; its folder is then empty and the path
    // itself is stored.
    const QString folder = saves.value(shownSavePath).folder;
    settings.setValue("lastWorld", folder.isEmpty() ? shownSavePath : folder);
    // A negative line means the world is not in the list, so it has to be reopened as a folder.
    settings.setValue("lastWorldIsFolder", listedWorld(shownSavePath) < 0);
    settings.setValue("lastDimension", currentDimension());
  }
  // Writing an array replaces only the entries it sets. After a list of 5, a new one of 3 would
  // leave the last two behind in the settings.
  settings.remove("recentWorlds");
  settings.beginWriteArray("recentWorlds", int(recentPaths.size()));
  for (int i = 0; i < recentPaths.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue("path", recentPaths[i]);
    // value() gives an empty name if the list of names were ever the shorter one, where an index
    // would be out of range.
    settings.setValue("name", recentNames.value(i));
  }
  settings.endArray();
  saveMarkerSettings();
}
