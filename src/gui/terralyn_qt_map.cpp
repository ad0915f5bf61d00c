// The main window's map panel: the map view beside the settings, its buttons, the panel of
// what the last render wrote, the block under the cursor, and saving what the map shows.
#include "gui/terralyn_qt.h"

#include <cmath>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QRegularExpression>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QThreadPool>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "colors/biome_table.h"
#include "core/biome_legend.h"
#include "core/block_probe.h"
#include "core/job_settings.h"
#include "core/world_render.h"
#include "gui/map_tiles.h"
#include "gui/map_markers.h"
#include "gui/map_view.h"
#include "gui/marker_reader.h"
#include "gui/markers_panel.h"
#include "ui_terralyn_qt.h"

// Puts a map of the chosen dimension beside the settings and follows it through a render. One
// string, mapRegionFolder, ties the parts together: the tile folder, the legend, the markers and
// the block probe are each looked up by it or renewed when it changes. A render opens with
// beginRenderedMap, which lays a second tile set over the kept one, and closes with either
// keepRenderedMap, which makes that set the current one, or dropRenderedMap, which throws it away.
// Slow file work is queued on a pool of one thread, so tasks run in the order they were given. The
// set-up must run first, since the other methods use the widgets, tiles and pool it makes.
void TerralynQt::setUpMap() {
  // The settings on the left as they were; the map, its buttons and the summary on the right.
  QWidget* settingsArea = takeCentralWidget();
  // The splitter would otherwise let the user squeeze the settings below the width they ask for;
  // setCollapsible(0, false) further down stops them being dragged shut altogether.
  settingsArea->setMinimumWidth(settingsArea->sizeHint().width());
  auto* splitter = new QSplitter(this);
  splitter->setObjectName(QStringLiteral("mainSplitter"));
  splitter->addWidget(settingsArea);
  auto* mapArea = new QWidget(splitter);
  auto* column = new QVBoxLayout(mapArea);
  column->setContentsMargins(0, 9, 9, 9);

  summary = new QFrame(mapArea);
  summary->setObjectName(QStringLiteral("renderSummary"));
  summary->setFrameShape(QFrame::StyledPanel);
  auto* summaryRow = new QHBoxLayout(summary);
  summaryText = new QLabel(summary);
  summaryText->setObjectName(QStringLiteral("renderSummaryText"));
  summaryText->setTextFormat(Qt::PlainText);  // paths come from the user's files
  summaryText->setWordWrap(true);
  summaryText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  openImage = new QPushButton(tr("Open image"), summary);
  openImage->setObjectName(QStringLiteral("openImage"));
  openImage->setToolTip(tr("Open the written image in the program your desktop uses for pictures"));
  showInFolder = new QPushButton(tr("Show in folder"), summary);
  showInFolder->setObjectName(QStringLiteral("showInFolder"));
  showInFolder->setToolTip(tr("Open the folder that holds the output in the file manager"));
  auto* closeSummary = new QToolButton(summary);
  closeSummary->setText(QStringLiteral("\u2715"));
  closeSummary->setToolTip(tr("Hide this message"));
  summaryRow->addWidget(summaryText, 1);
  summaryRow->addWidget(openImage);
  summaryRow->addWidget(showInFolder);
  summaryRow->addWidget(closeSummary);
  summary->hide();
  connect(closeSummary, &QToolButton::clicked, summary, &QWidget::hide);
  // lastOutput is read at the click, not when the button is wired, so the button opens whatever
  // the latest render wrote.
  connect(openImage, &QPushButton::clicked, this,
          [this] { openOnDesktop(QFileInfo(lastOutput).absoluteFilePath(), tr("the image")); });
  connect(showInFolder, &QPushButton::clicked, this, [this] {
    const QFileInfo output(lastOutput);
    // The output may be one image or a folder of them: a folder opens itself, while for
    // /out/map.png the folder /out opens.
    openOnDesktop(output.isDir() ? output.absoluteFilePath() : output.absolutePath(), tr("the folder"));
  });

  // Must exist before removeOldMaps below, which already queues a task on it.
  diskWork = new QThreadPool(this);
  diskWork->setMaxThreadCount(1);  // one task after another: a map is kept before it is trimmed
  removeOldMaps();
  // The view is built on a raw pointer to these tiles, so a set with no folder stands in until a
  // dimension is chosen.
  tiles = std::make_unique<MapTiles>(QString());
  map = new MapView(tiles.get(), mapArea);
  map->setObjectName(QStringLiteral("mapView"));
  map->setToolTip(QString());
  map->setPlaceholder(tr("Choose a world and press Render: the map appears here region by region."));
  auto* buttons = new QHBoxLayout();
  auto* fit = new QPushButton(tr("Fit"), mapArea);
  fit->setObjectName(QStringLiteral("mapFit"));
  fit->setToolTip(tr("Show the land drawn (Home); a far-off speck of land is left out: zoom out or pan to see it"));
  auto* actual = new QPushButton(tr("1:1"), mapArea);
  actual->setObjectName(QStringLiteral("mapOneToOne"));
  actual->setToolTip(tr("One block per screen pixel (1)"));
  auto* save = new QPushButton(tr("Save image\u2026"), mapArea);
  save->setObjectName(QStringLiteral("mapSave"));
  save->setToolTip(tr("Save what the map shows, at the detail it shows, as a PNG image"));
  goToButton = new QPushButton(tr("Go to\u2026"), mapArea);
  goToButton->setObjectName(QStringLiteral("mapGoTo"));
  spawnButton = new QPushButton(tr("Spawn"), mapArea);
  spawnButton->setObjectName(QStringLiteral("mapSpawn"));
  auto* hint = new QLabel(tr("Wheel: zoom \u00b7 drag: move"), mapArea);
  hint->setEnabled(false);
  buttons->addWidget(fit);
  buttons->addWidget(actual);
  buttons->addWidget(goToButton);
  buttons->addWidget(spawnButton);
  // setUpMarkers hands its markers to the map view, so the view has to be made before this row of
  // buttons is filled.
  buttons->addWidget(setUpMarkers());
  buttons->addStretch(1);
  buttons->addWidget(hint);
  buttons->addWidget(save);
  column->addWidget(summary);
  // render is not made in this method, so it must exist before the set-up runs; adding it to this
  // layout places it in the map's half of the window.
  column->addWidget(render);
  column->addLayout(buttons);
  // The legend of a map of biomes, beside the map while it is on screen.
  legend = new QFrame(mapArea);
  legend->setObjectName(QStringLiteral("biomeLegend"));
  legend->setFrameShape(QFrame::StyledPanel);
  auto* legendColumn = new QVBoxLayout(legend);
  legendColumn->setContentsMargins(6, 6, 6, 6);
  auto* legendTitle = new QLabel(tr("Biomes drawn"), legend);
  legendTitle->setToolTip(tr("The biomes of this map of biomes in their colours, with their share of the land drawn"));
  legendList = new QListWidget(legend);
  legendList->setObjectName(QStringLiteral("biomeLegendList"));
  legendList->setIconSize(QSize(14, 14));
  legendList->setSelectionMode(QAbstractItemView::NoSelection);
  legendList->setFocusPolicy(Qt::NoFocus);
  legendList->setWordWrap(true);  // long names wrap rather than scroll
  legendList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  legendColumn->addWidget(legendTitle);
  legendColumn->addWidget(legendList, 1);
  legend->setFixedWidth(230);
  legend->hide();
  auto* mapRow = new QHBoxLayout();
  mapRow->addWidget(map, 1);
  mapRow->addWidget(legend);
  // The stretch of 1 gives spare height to the map and legend, while the summary and buttons keep
  // their natural height.
  column->addLayout(mapRow, 1);
  splitter->addWidget(mapArea);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setCollapsible(0, false);
  splitter->setCollapsible(1, false);
  setCentralWidget(splitter);
  resize(1100, 700);

  connect(fit, &QPushButton::clicked, map, &MapView::fitToWindow);
  connect(actual, &QPushButton::clicked, map, &MapView::oneToOne);
  connect(save, &QPushButton::clicked, this, &TerralynQt::chooseMapImage);
  connect(goToButton, &QPushButton::clicked, this, &TerralynQt::chooseGoTo);
  connect(spawnButton, &QPushButton::clicked, this, &TerralynQt::goToSpawn);
  // Sets the first enabled state and tooltips of the Go to and Spawn buttons, so both must already
  // exist.
  updateMapButtons();

  position = new QLabel(this);
  position->setObjectName(QStringLiteral("mapPosition"));
  position->setTextFormat(Qt::PlainText);  // block names come from the world
  statusBar()->addPermanentWidget(position);
  connect(map, &MapView::hovered, this, &TerralynQt::showPosition);
  connect(map, &MapView::left, position, &QLabel::clear);
  // The status line follows what the map stands for, not only the mouse.
  connect(ui->slice, &QGroupBox::toggled, map, &MapView::reportAgain);
  connect(ui->sliceAmount, &QSlider::valueChanged, map, &MapView::reportAgain);
  connect(ui->renderType, QOverload<int>::of(&QComboBox::currentIndexChanged), map, &MapView::reportAgain);
}

// Takes a path and a name for it in the user's language, used in the title of the warning. The
// path is checked first so that a deleted file gets its own message rather than the one about no
// program opening it.
void TerralynQt::openOnDesktop(const QString& path, const QString& what) {
  // Gone since the render, or no program on this desktop opens it: say so, not nothing.
  QString why;
  if (!QFileInfo::exists(path))
    why = tr("%1 is no longer there.").arg(path);
  else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    why = tr("Nothing on this desktop opened %1.").arg(path);
  if (why.isEmpty()) return;
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Could not open %1").arg(what), why, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("openFailed"));
  box->setTextFormat(Qt::PlainText);  // paths come from the user
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the box lives on the heap and deletes itself when closed.
  box->open();
}

// Names a dimension's cache folder after its absolute path: the first 16 of the 40 hex digits of
// the SHA-1. The same path gives the same name in every run, which is how a kept map is found
// again; a world moved elsewhere gets a new name and so starts without a map.
QString TerralynQt::mapFolder(const QString& regionFolder) {
  const QByteArray id = QCryptographicHash::hash(QFileInfo(regionFolder).absoluteFilePath().toUtf8(),
                                                 QCryptographicHash::Sha1).toHex().left(16);
  return QDir(MapTiles::cacheRoot()).filePath(QString::fromLatin1(id));
}

// Queues work for the disk thread and returns at once. The work may run long after the caller has
// returned, so it must own what it uses (capture by value) and touch widgets only through a queued
// call. Exceptions end here without a message, so a failure the user should hear of has to be
// reported from inside the work, as keepRenderedMap does.
void TerralynQt::onDisk(std::function<void()> work) {
  diskWork->start([work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // A map that cannot be kept is no reason to end the program.
    }
  });
}

// Starts a render's map. With drawn false no incoming set is made here, and the map shows a
// placeholder text explaining why. sameMap is worked out before mapRegionFolder is overwritten;
// afterwards the comparison would always hold.
void TerralynQt::beginRenderedMap(const QString& regionFolder, bool drawn) {
  // The dimension's kept map beneath, and the view where it was when that map was already
  // on screen.
  const bool sameMap = regionFolder == mapRegionFolder && tiles->regionCount() > 0;
  if (regionFolder != mapRegionFolder) {
    mapRegionFolder = regionFolder;
    probe.reset();
    // Reopens the same MapTiles object rather than making a new one, so the pointer the view holds
    // stays valid.
    tiles->open(mapFolder(regionFolder));
    // Its markers are read once the render has drawn the world as it is now.
    markerReader->stop();
    markersFolder.clear();
    markers->clear();
    markersPanel->setMarkers({}, tr("The markers are read when the render completes"));
  }
  if (drawn) {
    // The new tiles are gathered apart from the old ones, so a render that is given up can be
    // dropped and the earlier map is still whole in tiles.
    incoming = std::make_unique<MapTiles>(mapFolder(regionFolder));
    map->setTiles(incoming.get(), tiles.get());
  }
  map->setPlaceholder(drawn ? tr("Rendering: regions appear here as they are drawn.")
                            : tr("This output is not drawn on the map: choose a whole-world image or one image per "
                                 "region to see the render here."));
  // A map that was already on screen keeps the user's position and zoom; another dimension, or one
  // with no regions yet, lets the view follow the land as it appears.
  map->setFollow(!sameMap);
  map->tilesChanged();
}

// Ends a render whose map is wanted. Returns at once if beginRenderedMap made no incoming set, or
// if it has already been kept or dropped.
void TerralynQt::keepRenderedMap() {
  if (!incoming) return;
  // This destroys the previous tiles, which the view was given a pointer to, so setTiles must
  // follow before anything is painted.
  tiles = std::move(incoming);
  map->setTiles(tiles.get());
  probe.reset();  // the world may have changed since
  // Writing the tiles takes seconds for a large world: never on this thread.
  onDisk([this, snapshot = tiles->snapshot()] {
    // Works on the snapshot and not on tiles, which the window's thread may replace while this
    // runs.
    const bool kept = MapTiles::keep(snapshot);
    MapTiles::trimCaches(MapTiles::cacheRoot(), MapTiles::kCacheCap, snapshot.folder);
    if (!kept)
      QMetaObject::invokeMethod(this, [this, folder = snapshot.folder] {
        // Runs on the window's thread through the queued call, because widgets may not be touched
        // from the disk thread.
        statusBar()->showMessage(tr("The map could not be kept in %1").arg(folder), 10000);
      }, Qt::QueuedConnection);
  });
}

// Ends a render whose map is not wanted: the view goes back to the kept tiles alone, and the files
// of this generation are discarded in the background.
void TerralynQt::dropRenderedMap() {
  if (!incoming) return;
  // Copied out before the reset, since the disk task runs after the incoming object is gone.
  const QString folder = incoming->folder(), generation = incoming->generation();
  incoming.reset();
  map->setTiles(tiles.get());
  onDisk([folder, generation] { MapTiles::discard(folder, generation); });
}

void TerralynQt::removeOldMaps() {
  // Earlier versions kept uncompressed maps beside the settings: only their files go.
  const QString old = QDir(QFileInfo(QSettings().fileName()).absolutePath()).filePath(QStringLiteral("maps"));
  // When the cache itself lies in this folder, the clean-up would delete the maps in use, so it is
  // skipped.
  if (QFileInfo(old).absoluteFilePath() == QFileInfo(MapTiles::cacheRoot()).absoluteFilePath()) return;
  onDisk([old] {
    for (const QFileInfo& folder : QDir(old).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
      QDir map(folder.absoluteFilePath());
      // A folder counts as an old map only if it holds this index; others are left untouched.
      if (!map.exists(QStringLiteral("tiles.index"))) continue;
      map.remove(QStringLiteral("tiles.index"));
      for (const QString& tile : map.entryList({QStringLiteral("*.png")}, QDir::Files | QDir::NoSymLinks)) map.remove(tile);
      // rmdir removes only an empty folder, so one that still holds a file of the user's stays,
      // and then the maps folder around it stays too.
      QDir(old).rmdir(folder.fileName());
    }
    QDir().rmdir(old);
  });
}

// Switches the map to another dimension; an empty folder means there is none to show. Ignored
// while a render is running, so the tiles it is drawing over are not swapped. mapRegionFolder is
// set first because showLegend and readMarkers at the end both work from it.
void TerralynQt::showMapOf(const QString& regionFolder) {
  if (regionFolder == mapRegionFolder || rendering) return;
  mapRegionFolder = regionFolder;
  probe.reset();
  map->clearMark();
  if (regionFolder.isEmpty()) {
    tiles->open(QString());
  } else {
    tiles->open(mapFolder(regionFolder));
  }
  map->setPlaceholder(regionFolder.isEmpty() ? tr("No dimension to show.")
                                             : tr("No map of this dimension yet: press Render to draw it here."));
  // The old position belongs to another dimension, so the view is free to find this one's land.
  map->setFollow(true);
  map->tilesChanged();
  showLegend();
  readMarkers(false);
}

namespace {
// Settings of the legends of kept maps of biomes, by the map's folder.
QString legendKey(const QString& mapFolder) { return QStringLiteral("biomeLegends/") + QFileInfo(mapFolder).fileName(); }
}  // namespace

// Keeps the legend file's path, size and time of last change in milliseconds, not its content.
// recallLegend compares the last two to tell whether the file is still the one written with this
// map.
void TerralynQt::rememberLegend(const QString& regionFolder, const QString& file) {
  // The file beside the image, as it was written: read back when the map is shown in a later
  // run, unless it has changed since (another render wrote over it).
  QSettings settings;
  const QFileInfo info(file);
  if (file.isEmpty() || !info.isFile()) {
    // Without a legend file an entry from an earlier render must go, or it would be recalled for a
    // map it does not describe.
    settings.remove(legendKey(mapFolder(regionFolder)));
    return;
  }
  settings.setValue(legendKey(mapFolder(regionFolder)),
                    QStringList{info.absoluteFilePath(), QString::number(info.size()),
                                QString::number(info.lastModified().toMSecsSinceEpoch())});
}

// Loads a legend saved by an earlier run into legends. Does nothing when no dimension is chosen,
// when the legend is already in memory, or when the dimension has no drawn regions to describe.
void TerralynQt::recallLegend() {
  if (mapRegionFolder.isEmpty() || legends.contains(mapRegionFolder) || tiles->regionCount() == 0) return;
  const QStringList kept = QSettings().value(legendKey(mapFolder(mapRegionFolder))).toStringList();
  // A missing setting reads as an empty list, so this also covers a map that never had a legend.
  if (kept.size() != 3) return;
  const QFileInfo info(kept[0]);
  if (!info.isFile() || QString::number(info.size()) != kept[1] ||
      QString::number(info.lastModified().toMSecsSinceEpoch()) != kept[2])
    return;  // gone, or since written by another render: it may not describe this map
  std::vector<LegendBiome> legend;
  std::string error;
  // On failure nothing is stored, so the next showLegend tries the file again.
  if (readBiomeLegend(kept[0].toStdString(), legend, error)) legends.insert(mapRegionFolder, legend);
}

// Refills the legend panel for the dimension on the map, or hides it when there is no legend or an
// empty one. The list is rebuilt from scratch on each call.
void TerralynQt::showLegend() {
  recallLegend();
  const auto found = legends.constFind(mapRegionFolder);
  if (found == legends.constEnd() || found->empty()) {
    legend->hide();
    return;
  }
  legendList->clear();
  for (const LegendBiome& biome : *found) {
    QPixmap swatch(14, 14);
    swatch.fill(QColor(biome.r, biome.g, biome.b));
    {
      // The painter has its own scope because it must finish with the pixmap before the icon below
      // copies it.
      QPainter frame(&swatch);
      frame.setPen(QColor(0, 0, 0, 90));
      // A one-pixel outline spans one pixel more than the size given, so 13 reaches the last
      // column and row of the 14-pixel swatch.
      frame.drawRect(0, 0, 13, 13);
    }
    // The game's own biomes by their short names; others keep their namespace.
    QString name = QString::fromStdString(biome.name);
    // The prefix is 10 characters long: "minecraft:dark_forest" becomes "dark forest", while a
    // name from another namespace is shown unchanged.
    if (name.startsWith(QLatin1String("minecraft:"))) name = name.mid(10).replace(QLatin1Char('_'), QLatin1Char(' '));
    if (biome.name.empty()) name = tr("(biomes the biome file does not know)");
    // Small shares would round to a misleading 0.0: 12.34 shows as 12.3, but 0.04 as <0.1.
    const QString share = biome.percent >= 0.1 ? QString::number(biome.percent, 'f', 1) : QStringLiteral("<0.1");
    auto* item = new QListWidgetItem(QIcon(swatch), tr("%1  %2 %").arg(name, share), legendList);
    item->setData(Qt::UserRole, QString::fromStdString(biome.name));
    item->setToolTip(QString::fromStdString(biome.name.empty() ? std::string("?") : biome.name));
  }
  legend->show();
}

// Enables Go to and Spawn, or gives the reason they are off as the tooltip. The spawn's reasons
// are tested from the broadest to the narrowest, so the user reads the first thing that stands in
// the way.
void TerralynQt::updateMapButtons() {
  // For a path that is not among the saves this yields a default SaveData; the reference keeps
  // that temporary alive to the end of the method.
  const SaveData& data = saves.value(shownSavePath);
  const bool haveMap = !mapRegionFolder.isEmpty();
  enableWithReason(goToButton, haveMap, tr("Centre the map on a block: its X and Z, as the game's F3 screen shows them"),
                   tr("Choose a world first"));
  QString whyNot;
  if (!haveMap)
    whyNot = tr("Choose a world first");
  else if (!data.hasSpawn)
    whyNot = data.levelKnown ? tr("The world's level.dat records no spawn")
                             : tr("Only a world's level.dat records the spawn: this folder has none");
  else if (data.spawnDimension != currentDimension())
    whyNot = tr("The spawn is in another dimension");
  // An empty reason is what enables the button, so a new condition above needs only to set whyNot.
  enableWithReason(spawnButton, whyNot.isEmpty(), tr("Centre the map on the world spawn"), whyNot);
}

// Shared by the Go to dialog, the Spawn button and the list of markers. The focus moves to the map
// so that its keys, such as Home, work straight away.
void TerralynQt::goTo(qint64 blockX, qint64 blockZ) {
  map->goTo(blockX, blockZ);
  map->setFocus();
}

void TerralynQt::goToSpawn() {
  const SaveData& data = saves.value(shownSavePath);
  // Repeats the conditions of updateMapButtons, so a call made while the button is out of date
  // moves nothing.
  if (data.hasSpawn && data.spawnDimension == currentDimension()) goTo(data.spawnX, data.spawnZ);
}

void TerralynQt::chooseGoTo() {
  auto* ask = new QInputDialog(this);
  ask->setObjectName(QStringLiteral("goToDialog"));
  ask->setWindowTitle(tr("Go to"));
  ask->setLabelText(tr("Block X and Z (such as \"-120 340\"):"));
  const QPointF middle = map->transform().center;
  // The text starts as the block at the centre of the view; the y of the map is the world's Z.
  // Rounding down matters below zero: -0.5 lies in block -1, while plain truncation would give 0.
  ask->setTextValue(QStringLiteral("%1 %2").arg(qint64(std::floor(middle.x()))).arg(qint64(std::floor(middle.y()))));
  ask->setAttribute(Qt::WA_DeleteOnClose);
  // Runs when the dialog is accepted, after chooseGoTo has returned, so it captures no locals;
  // cancelling changes nothing.
  connect(ask, &QInputDialog::textValueSelected, this, [this](const QString& text) {
    // Two whole numbers, by spaces or a comma; within the game's world border.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
    constexpr qint64 kBorder = 30000000;
    bool okX = false, okZ = false;
    // With other than two parts okX and okZ stay false, and the test below refuses the text.
    // "-120, 340" gives two parts; "12.5 3" also does, but 12.5 is no whole number and fails.
    const qint64 x = parts.size() == 2 ? parts[0].toLongLong(&okX) : 0;
    const qint64 z = parts.size() == 2 ? parts[1].toLongLong(&okZ) : 0;
    if (!okX || !okZ || std::abs(x) > kBorder || std::abs(z) > kBorder) {
      statusBar()->showMessage(tr("\"%1\" is not a block's X and Z: two whole numbers, such as \"-120 340\"").arg(text),
                               10000);
      return;
    }
    goTo(x, z);
  });
  ask->open();
}

// Writes the status line for the block under the cursor. The coordinates need no world data; the
// block and biome are added when a dimension is chosen and the probe finds a block there.
void TerralynQt::showPosition(qint64 blockX, qint64 blockZ) {
  // C++ division rounds towards zero, which would put blocks -1 and 1 in the same chunk 0. For -1
  // and 16 this gives -((1 + 15) / 16) = -1, for -16 also -1, and for -17 it gives -2.
  auto floorDiv = [](qint64 v, qint64 d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
  // Chunks are 16 blocks wide and regions 512: block -1, 600 is in chunk -1, 37 and region -1, 1.
  QString text = tr("Block %1, %2 \u00b7 chunk %3, %4 \u00b7 region %5, %6")
                     .arg(blockX).arg(blockZ)
                     .arg(floorDiv(blockX, 16)).arg(floorDiv(blockZ, 16))
                     .arg(floorDiv(blockX, 512)).arg(floorDiv(blockZ, 512));
  if (!mapRegionFolder.isEmpty()) {
    // The probe is made at the first hover and kept for later ones; a change of dimension or a
    // finished render resets it, and the next hover makes a fresh one.
    if (!probe) {
      std::optional<DimensionType> type;
      const SaveData& data = saves.value(shownSavePath);
      try {
        JobSettings job;
        job.world = data.world.toStdString();
        job.dimension = currentDimension().toStdString();
        type = jobDimension(job, mapRegionFolder.toStdString());
      } catch (...) {
        // Without the world's types the chunks' own ranges serve.
      }
      probe = std::make_unique<BlockProbe>(mapRegionFolder.toStdString(), type);
      if (!biomeTable) {
        // Names for the numeric biome ids of worlds before 1.18; without the file they read "biome <id>".
        biomeTable = std::make_unique<BiomeTable>();
        std::string error;
        // A failed load is replaced by an empty table, so no half-read entries are used, and
        // because the pointer is now set the file is not tried again at each mouse move.
        if (!biomeTable->load(defaultBiomeFile(), error)) biomeTable = std::make_unique<BiomeTable>();
      }
      // The probe is given a plain pointer, so the table must outlive it.
      probe->setBiomes(biomeTable.get());
    }
    // What the map shows there: under a slice, the block at or below the cut.
    const std::optional<int32_t> slice =
        ui->slice->isChecked() ? std::optional<int32_t>(ui->sliceAmount->value()) : std::nullopt;
    // No block found leaves the coordinates alone on the line.
    if (const auto top = probe->topBlock(blockX, blockZ, slice)) {
      text += tr(" \u00b7 %1 at Y %2").arg(QString::fromStdString(top->name)).arg(top->y);
      // A map of biomes shows biomes: name the one under the cursor.
      if (ui->renderType->currentData().toString() == QLatin1String("biome") && !top->biome.empty())
        text += tr(" \u00b7 biome %1").arg(QString::fromStdString(top->biome));
    }
  }
  position->setText(text);
}

void TerralynQt::chooseMapImage() {
  QMenu menu(this);
  QAction* visible = menu.addAction(tr("Visible area"));
  QAction* whole = menu.addAction(tr("Whole dimension"));
  // Waits here until the menu closes, and gives null when it is dismissed without a choice.
  QAction* chosen = menu.exec(QCursor::pos());
  if (!chosen) return;
  const QString path = QFileDialog::getSaveFileName(this, tr("Save map image"), QString(), tr("PNG images (*.png)"));
  if (!path.isEmpty()) saveMapImage(path, chosen == visible);
  (void)whole;
}

// Writes the map, or the part of it in view, at the detail on screen. Returns false after telling
// the user why when there is no map, the view misses it, or the writing fails.
bool TerralynQt::saveMapImage(const QString& path, bool visibleOnly) {
  if (tiles->regionCount() == 0) {
    showError(tr("There is no map to save yet."));
    return false;
  }
  const int level = map->level();
  // Each level halves the detail: level 0 has one block per pixel, level 3 has eight.
  const double blocksPerPixel = double(int64_t(1) << level);
  // Region bounds count regions, so they are scaled by 512 to blocks before being cut to the view.
  QRectF blocks = QRectF(tiles->regionBounds().x() * 512.0, tiles->regionBounds().y() * 512.0,
                         tiles->regionBounds().width() * 512.0, tiles->regionBounds().height() * 512.0);
  if (visibleOnly) blocks = blocks.intersected(map->transform().visibleBlocks());
  // Rounds outwards so that partly covered pixels are included; the -1 is there because a QRect's
  // second corner belongs to it. Blocks -512 to 512 at level 2 give pixels -128 to 127, which is
  // 256 wide.
  const QRect area(QPoint(int(std::floor(blocks.left() / blocksPerPixel)), int(std::floor(blocks.top() / blocksPerPixel))),
                   QPoint(int(std::ceil(blocks.right() / blocksPerPixel)) - 1,
                          int(std::ceil(blocks.bottom() / blocksPerPixel)) - 1));
  // A view clear of the map leaves an empty intersection, whose left and right are both 0: the
  // corners become 0 and -1, a width of 0.
  if (area.isEmpty()) {
    showError(tr("The visible area holds no part of the map."));
    return false;
  }
  try {
    tiles->write(path, level, area);
  } catch (const Error& error) {
    showError(QString::fromStdString(error.what()));
    return false;
  }
  statusBar()->showMessage(tr("Saved %1 (%2 \u00d7 %3 pixels)").arg(path).arg(area.width()).arg(area.height()), 10000);
  return true;
}
