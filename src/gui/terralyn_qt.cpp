#include "gui/terralyn_qt.h"

#include <algorithm>
#include <utility>
#include <cmath>

#include <QClipboard>
#include <QAbstractItemView>
#include <QCryptographicHash>
#include <QScrollBar>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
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
#include "core/block_probe.h"
#include "core/render_thread.h"
#include "core/job_settings.h"
#include "core/world_render.h"
#include "discovery/day_phase.h"
#include "discovery/discovery.h"
#include "discovery/world_folder.h"
#include "gui/map_tiles.h"
#include "gui/map_view.h"
#include "gui/terralyn_icon.xpm"
#include "render/relief.h"
#include "ui_terralyn_qt.h"

namespace {
const QString defaultColorsName = QStringLiteral("blockcolors.conf");

constexpr int kDimensionIdRole = Qt::UserRole + 1;     // the name discovery gives
constexpr int kDimensionOrderRole = Qt::UserRole + 2;  // sorts the list in the game's order
// World list items: Qt::UserRole holds the folder name in the saves folder.
constexpr int kWorldPathRole = Qt::UserRole + 1;
constexpr int kWorldDetailRole = Qt::UserRole + 2;  // version and last played, the second line

QString lastPlayedText(qint64 msSince1970) {
  if (msSince1970 < 0) return QCoreApplication::translate("TerralynQt", "unknown");
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(msSince1970), QLocale::ShortFormat);
}

// Draws a world of the list as the game's own list does: its icon, the name, and under it
// the version and when it was last played, dimmer.
class WorldItemDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kIcon = 32, kMargin = 4;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(kWorldDetailRole).toString().isEmpty()) return base;
    const int lines = 2 * option.fontMetrics.height();
    const int detailWidth = option.fontMetrics.horizontalAdvance(index.data(kWorldDetailRole).toString());
    return QSize(std::max(base.width(), kIcon + 3 * kMargin + detailWidth), std::max(kIcon, lines) + 2 * kMargin);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString detail = index.data(kWorldDetailRole).toString();
    if (detail.isEmpty()) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    item.text.clear();
    item.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);  // background, selection
    const QRect box = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    icon.paint(painter, QRect(box.left(), box.top() + (box.height() - kIcon) / 2, kIcon, kIcon));
    const QRect text = box.adjusted(kIcon + kMargin, 0, 0, 0);
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const int line = option.fontMetrics.height();
    const int top = text.top() + (text.height() - 2 * line) / 2;
    const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
    painter->drawText(QRect(text.left(), top, text.width(), line), Qt::AlignLeft | Qt::AlignVCenter, name);
    QColor dim = painter->pen().color();
    dim.setAlphaF(0.65);
    painter->setPen(dim);
    painter->drawText(QRect(text.left(), top + line, text.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(detail, Qt::ElideRight, text.width()));
    painter->restore();
  }
};

// The game's dimensions first, in its order, then the others by id.
QString dimensionOrder(const QString& id) {
  if (id == QLatin1String("DIM0") || id == QLatin1String("minecraft:overworld")) return QStringLiteral("0");
  if (id == QLatin1String("DIM-1") || id == QLatin1String("minecraft:the_nether")) return QStringLiteral("1");
  if (id == QLatin1String("DIM1") || id == QLatin1String("minecraft:the_end")) return QStringLiteral("2");
  return QStringLiteral("3") + id;
}

QString dimensionLabel(const QString& id) {
  switch (dimensionOrder(id).at(0).toLatin1()) {
    case '0': return QCoreApplication::translate("TerralynQt", "Overworld");
    case '1': return QCoreApplication::translate("TerralynQt", "The Nether");
    case '2': return QCoreApplication::translate("TerralynQt", "The End");
    default: break;
  }
  if (id == QLatin1String("DIMUNKNOWN")) return QCoreApplication::translate("TerralynQt", "Region files");
  return id;  // a data pack's dimension, by its id
}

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
  setUpTooltips();
  setUpMap();
  setAcceptDrops(true);
  render = new Render(core.get(), this);
  render->setModal(true);
  connect(ui->render, &QPushButton::clicked, this, &TerralynQt::startRender);
  connect(render, &Render::done, this, &TerralynQt::onRenderDone);
  // From a pool worker: copy the pixels there, add them to the map on this thread.
  connect(this, &TerralynQt::regionFinished, this, [this](int x, int z, const QImage& pixels) {
    tiles->addRegion(x, z, pixels);
    map->tilesChanged();
  }, Qt::QueuedConnection);
  core->onRegionPixels([this](const RegionPixels& region) {
    const QImage view(reinterpret_cast<const uchar*>(region.pixels.data()), 512, 512, QImage::Format_RGBA8888);
    emit regionFinished(region.x, region.z, view.copy());
  });

  loadSettings();
  workerThread->start(QThread::InheritPriority);
  emit getSavePaths();
}

void TerralynQt::setUpMap() {
  // The settings on the left as they were; the map, its buttons and the summary on the right.
  QWidget* settingsArea = takeCentralWidget();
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
  connect(openImage, &QPushButton::clicked, this,
          [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(lastOutput).absoluteFilePath())); });
  connect(showInFolder, &QPushButton::clicked, this, [this] {
    const QFileInfo output(lastOutput);
    QDesktopServices::openUrl(QUrl::fromLocalFile(output.isDir() ? output.absoluteFilePath() : output.absolutePath()));
  });

  tiles = std::make_unique<MapTiles>(QString());
  map = new MapView(tiles.get(), mapArea);
  map->setObjectName(QStringLiteral("mapView"));
  map->setToolTip(QString());
  map->setPlaceholder(tr("Choose a world and press Render: the map appears here region by region."));
  auto* buttons = new QHBoxLayout();
  auto* fit = new QPushButton(tr("Fit"), mapArea);
  fit->setObjectName(QStringLiteral("mapFit"));
  fit->setToolTip(tr("Show the whole dimension (Home)"));
  auto* actual = new QPushButton(tr("1:1"), mapArea);
  actual->setObjectName(QStringLiteral("mapOneToOne"));
  actual->setToolTip(tr("One block per screen pixel (1)"));
  auto* save = new QPushButton(tr("Save image\u2026"), mapArea);
  save->setObjectName(QStringLiteral("mapSave"));
  save->setToolTip(tr("Save what the map shows, at the detail it shows, as a PNG image"));
  auto* hint = new QLabel(tr("Wheel: zoom \u00b7 drag: move"), mapArea);
  hint->setEnabled(false);
  buttons->addWidget(fit);
  buttons->addWidget(actual);
  buttons->addStretch(1);
  buttons->addWidget(hint);
  buttons->addWidget(save);
  column->addWidget(summary);
  column->addLayout(buttons);
  column->addWidget(map, 1);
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

  position = new QLabel(this);
  position->setObjectName(QStringLiteral("mapPosition"));
  position->setTextFormat(Qt::PlainText);  // block names come from the world
  statusBar()->addPermanentWidget(position);
  connect(map, &MapView::hovered, this, &TerralynQt::showPosition);
  connect(map, &MapView::left, position, &QLabel::clear);
}

QString TerralynQt::mapFolder(const QString& regionFolder) {
  const QString settingsFolder = QFileInfo(QSettings().fileName()).absolutePath();
  const QByteArray id = QCryptographicHash::hash(QFileInfo(regionFolder).absoluteFilePath().toUtf8(),
                                                 QCryptographicHash::Sha1).toHex().left(16);
  return QDir(settingsFolder).filePath(QStringLiteral("maps/") + QString::fromLatin1(id));
}

void TerralynQt::showMapOf(const QString& regionFolder) {
  if (regionFolder == mapRegionFolder || rendering) return;
  mapRegionFolder = regionFolder;
  probe.reset();
  if (regionFolder.isEmpty()) {
    tiles->open(QString());
  } else {
    tiles->open(mapFolder(regionFolder));
  }
  map->setPlaceholder(regionFolder.isEmpty() ? tr("No dimension to show.")
                                             : tr("No map of this dimension yet: press Render to draw it here."));
  map->setFollow(true);
  map->tilesChanged();
}

void TerralynQt::showPosition(qint64 blockX, qint64 blockZ) {
  auto floorDiv = [](qint64 v, qint64 d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
  QString text = tr("Block %1, %2 \u00b7 chunk %3, %4 \u00b7 region %5, %6")
                     .arg(blockX).arg(blockZ)
                     .arg(floorDiv(blockX, 16)).arg(floorDiv(blockZ, 16))
                     .arg(floorDiv(blockX, 512)).arg(floorDiv(blockZ, 512));
  if (!mapRegionFolder.isEmpty() && !rendering) {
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
    }
    if (const auto top = probe->topBlock(blockX, blockZ))
      text += tr(" \u00b7 %1 at Y %2").arg(QString::fromStdString(top->name)).arg(top->y);
  }
  position->setText(text);
}

void TerralynQt::chooseMapImage() {
  QMenu menu(this);
  QAction* visible = menu.addAction(tr("Visible area"));
  QAction* whole = menu.addAction(tr("Whole dimension"));
  QAction* chosen = menu.exec(QCursor::pos());
  if (!chosen) return;
  const QString path = QFileDialog::getSaveFileName(this, tr("Save map image"), QString(), tr("PNG images (*.png)"));
  if (!path.isEmpty()) saveMapImage(path, chosen == visible);
  (void)whole;
}

bool TerralynQt::saveMapImage(const QString& path, bool visibleOnly) {
  if (tiles->regionCount() == 0) {
    showError(tr("There is no map to save yet."));
    return false;
  }
  const int level = map->level();
  const double blocksPerPixel = double(int64_t(1) << level);
  QRectF blocks = QRectF(tiles->regionBounds().x() * 512.0, tiles->regionBounds().y() * 512.0,
                         tiles->regionBounds().width() * 512.0, tiles->regionBounds().height() * 512.0);
  if (visibleOnly) blocks = blocks.intersected(map->transform().visibleBlocks());
  const QRect area(QPoint(int(std::floor(blocks.left() / blocksPerPixel)), int(std::floor(blocks.top() / blocksPerPixel))),
                   QPoint(int(std::ceil(blocks.right() / blocksPerPixel)) - 1,
                          int(std::ceil(blocks.bottom() / blocksPerPixel)) - 1));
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

namespace {
// The folder a drag carries, if it carries exactly one local folder.
QString droppedFolder(const QMimeData* mime) {
  if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return QString();
  const QUrl url = mime->urls().front();
  return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir() ? url.toLocalFile() : QString();
}
}  // namespace

void TerralynQt::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFolder(event->mimeData()).isEmpty() && ui->customPath->isEnabled()) event->acceptProposedAction();
}

void TerralynQt::dropEvent(QDropEvent* event) {
  const QString folder = droppedFolder(event->mimeData());
  if (folder.isEmpty() || !ui->customPath->isEnabled()) return;
  event->acceptProposedAction();
  ui->customPath->setPath(folder);
  selectWorldFolder(folder);
}

void TerralynQt::setUpWorldQueries() {
  qRegisterMetaType<SaveData>("SaveData");
  qRegisterMetaType<SavedWorlds>("SavedWorlds");
  workerThread = new QThread();
  worker = new Worker();
  worker->moveToThread(workerThread);
  connect(this, &TerralynQt::getSavePaths, worker, &Worker::getSavePaths);
  connect(worker, &Worker::updateSaveList, this, &TerralynQt::fillSaveList);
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
  // Dimensions are listed in the game's order under friendly names; the items themselves
  // stay in discovery order.
  dimensionItems = qobject_cast<QStandardItemModel*>(ui->worldDimension->model());
  auto* sorted = new QSortFilterProxyModel(ui->worldDimension);
  dimensionItems->setParent(sorted);
  sorted->setSourceModel(dimensionItems);
  sorted->setSortRole(kDimensionOrderRole);
  ui->worldDimension->setModel(sorted);
  sorted->sort(0, Qt::AscendingOrder);

  // Worlds by the names the game shows, with icon, version and last played.
  ui->worldSaves->setToolTip(tr("The worlds in your Minecraft saves folder, last played first"));
  ui->worldSaves->setItemDelegate(new WorldItemDelegate(ui->worldSaves));
  ui->worldSaves->setIconSize(QSize(16, 16));
  ui->worldSaves->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ui->worldSaves->setMinimumContentsLength(16);
  connect(ui->worldSaves, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { selectWorldName(ui->worldSaves->itemData(index).toString()); });
  connect(ui->worldSaves, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    pendingRecent = ui->worldSaves->itemData(index, kWorldPathRole).toString();
  });
  connect(ui->customPath, &BrowseFile::done, this, [this](const QString& path) {
    pendingRecent = path;
    selectWorldFolder(path);
  });

  // The recent worlds and folders, beside the world list.
  recentButton = new QPushButton(ui->input);
  recentButton->setObjectName(QStringLiteral("recentWorlds"));
  recentButton->setText(tr("Recent"));
  recentButton->setToolTip(tr("Worlds and folders you opened or rendered lately"));
  recentMenu = new QMenu(recentButton);
  recentMenu->setObjectName(QStringLiteral("recentMenu"));
  recentButton->setMenu(recentMenu);
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  ui->gridLayout_2->getItemPosition(ui->gridLayout_2->indexOf(ui->worldSaves), &row, &column, &rowSpan, &columnSpan);
  ui->gridLayout_2->removeWidget(ui->worldSaves);
  auto* worldRow = new QHBoxLayout();
  worldRow->addWidget(ui->worldSaves, 1);
  worldRow->addWidget(recentButton);
  ui->gridLayout_2->addLayout(worldRow, row, column, rowSpan, columnSpan);
  ui->lastPlayed->setTextFormat(Qt::PlainText);
  connect(ui->worldDimension, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
    showChunkCount(currentDimension());
    followDimensionRange(currentDimension());
  });
}

void TerralynQt::setUpOutputTab() {
  connect(ui->renderType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    const bool defaultMode = ui->renderType->itemData(index).toString() == QLatin1String("default");
    ui->optionNight->setEnabled(defaultMode);
    ui->optionHeightGradient->setEnabled(defaultMode);
  });
  connect(ui->optionRelief, &QCheckBox::toggled, ui->reliefStrength, &QWidget::setEnabled);
  connect(ui->optionBiomes, &QCheckBox::toggled, ui->biomeBlend, &QWidget::setEnabled);
  ui->renderType->addItem(tr("Default"), QStringLiteral("default"));
  ui->renderType->addItem(tr("Gray map"), QStringLiteral("gray"));
  ui->renderType->addItem(tr("Color map"), QStringLiteral("color"));
  ui->renderType->addItem(tr("Biome map"), QStringLiteral("biome"));
  // Follow every change (drags, keys, loaded settings), not only drags.
  connect(ui->sliceAmount, &QSlider::valueChanged, ui->sliceLabel, QOverload<int>::of(&QLabel::setNum));

  // Cropping concerns the whole-world image; region images always cover whole regions.
  connect(ui->outputType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    ui->optionCrop->setEnabled(ui->outputType->itemData(index).toString() == QLatin1String("image_direct"));
  });
  ui->outputType->addItem(tr("Whole-world image"), QStringLiteral("image_direct"));
  ui->outputType->setItemData(0, tr("One PNG of the whole dimension, one pixel per block"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("One image per region"), QStringLiteral("region"));
  ui->outputType->setItemData(1, tr("A folder of r.X.Z.png files, 512 x 512 blocks each"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("One image per chunk"), QStringLiteral("chunk"));
  ui->outputType->setItemData(2, tr("A folder of 16 x 16 pixel images, one per chunk"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("Small image: a pixel per chunk"), QStringLiteral("tiny_chunk"));
  ui->outputType->setItemData(3, tr("One PNG of the whole dimension, one pixel per chunk"), Qt::ToolTipRole);
  ui->outputType->addItem(tr("Smallest image: a pixel per region"), QStringLiteral("tiny_region"));
  ui->outputType->setItemData(4, tr("One PNG, one pixel per region file: where the world has land"), Qt::ToolTipRole);
  ui->outputPath->setTitle(tr("Output"));
  ui->outputPath->setBrowseType(BrowseFile::OpenDir);
  connect(ui->outputPath, &BrowseFile::done, this, &TerralynQt::updateRenderButton);
  connect(ui->outputPath, &BrowseFile::edited, this, &TerralynQt::updateRenderButton);
}

void TerralynQt::setUpTooltips() {
  const std::pair<QWidget*, QString> tips[] = {
      {ui->customPath, tr("Any world folder, dimension folder or folder of region files")},
      {ui->worldDimension, tr("Which dimension of the world to draw")},
      {ui->chunkCount, tr("Chunks saved in this dimension")},
      {ui->time, tr("The world's day counter, as the game counts it: sleeping through a night moves it on")},
      {ui->lastPlayed, tr("When the game last saved the world")},
      {ui->dayTime, tr("The time of day in the world when it was last saved")},
      {ui->minecraftVersion, tr("The game version that last saved the world")},
      {ui->renderType, tr("Default: block colours with shading by height. Gray map: heights only, dark low, "
                          "light high. Color map: heights as a colour scale. Biome map: each biome in its own "
                          "colour, with a list of the biomes written beside the image")},
      {ui->optionBiomes, tr("Grass, leaves and water coloured as the game colours them in each biome: swamps dark "
                            "and brown, jungles bright, snowy land blue-green, warm oceans turquoise. Off: one green "
                            "and one blue everywhere")},
      {ui->slice, tr("Draw the world as if cut off at this height: what is below the cut shows from above")},
      {ui->optionNight, tr("Darken the map as at night, with light around torches and lava")},
      {ui->optionCavemode, tr("Look under the surface: draw the caves below the top layer")},
      {ui->optionHeightGradient, tr("Shade each block by its height: high land lighter, low land darker")},
      {ui->optionOpaque, tr("Water and glass drawn solid: you see their surface, not what is under them")},
      {ui->outputType, tr("What to write")},
      {ui->outputPath, tr("The file or folder the map is written to")},
      {ui->threadCount, tr("How many chunks are drawn at the same time; one per processor core is fastest")},
      {ui->colorsPath, tr("The file that gives each block its colour")},
      {ui->openFolder, tr("Open the output's folder when the render is done")},
      {ui->autoClose, tr("Quit the program when the render is done")},
      {ui->disableHeightmap, tr("Not available")},
  };
  for (const auto& [widget, tip] : tips) widget->setToolTip(tip);
}

void TerralynQt::setUpAdvancedTab() {
  ui->disableHeightmap->setEnabled(false);
  ui->colorsPath->setTitle(tr("Colours"));
  ui->colorsPath->setBrowseType(BrowseFile::OpenFile);
  ui->colorsPath->setFileType(tr("BlockColor files (*.conf)"));
}

TerralynQt::~TerralynQt() {
  // A job still running reports to this window: stop it while the window is whole.
  core->cancel();
  core.reset();
  // A query in progress finishes first; requests still queued are dropped.
  workerThread->quit();
  workerThread->wait();
  delete workerThread;
  delete worker;
  saveSettings();
  delete ui;
}

void TerralynQt::fillSaveList(const SavedWorlds& worlds, const QStringList& leftOut) {
  saves.clear();
  haveSaves = !worlds.isEmpty();
  ui->worldSaves->clear();
  ui->worldSaves->setEnabled(haveSaves);
  ui->worldSaves->setToolTip(leftOut.isEmpty() ? tr("The worlds in your Minecraft saves folder, last played first")
                                               : tr("The worlds in your Minecraft saves folder, last played first.\n"
                                                    "Not listed:\n%1").arg(leftOut.mid(0, 10).join(QLatin1Char('\n'))));
  if (!haveSaves) {
    ui->worldSaves->addItem(tr("No worlds found"));
    // A folder the user opened while the list was read stays on screen.
    if (shownSavePath.isEmpty() && queriesPending == 0) showNoWorld();
    restoreLastWorld();
    return;
  }
  const QIcon fallback(QPixmap(terralyn_icon_xpm).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // The first world becomes current and is queried at once.
  for (const SavedWorldEntry& world : worlds) {
    const QIcon icon = world.icon.isNull() ? fallback : QIcon(QPixmap::fromImage(world.icon));
    const QString detail = tr("%1 \u00b7 last played %2").arg(world.version, lastPlayedText(world.lastPlayed));
    const int index = ui->worldSaves->count();
    ui->worldSaves->addItem(icon, world.name, world.folder);
    ui->worldSaves->setItemData(index, world.path, kWorldPathRole);
    ui->worldSaves->setItemData(index, detail, kWorldDetailRole);
    ui->worldSaves->setItemData(index, world.path + QLatin1Char('\n') + detail, Qt::ToolTipRole);
  }
  // Open, the list is as wide as its lines, not only as the closed box.
  QAbstractItemView* view = ui->worldSaves->view();
  view->setMinimumWidth(view->sizeHintForColumn(0) + view->verticalScrollBar()->sizeHint().width() + 2 * view->frameWidth());
  restoreLastWorld();
}

void TerralynQt::rememberRecent(const QString& path, const QString& name) {
  if (path.isEmpty()) return;
  const int at = recentPaths.indexOf(path);
  if (at >= 0) {
    recentPaths.removeAt(at);
    recentNames.removeAt(at);
  }
  recentPaths.prepend(path);
  recentNames.prepend(name.isEmpty() ? QFileInfo(path).fileName() : name);
  while (recentPaths.size() > kMaxRecentWorlds) {
    recentPaths.removeLast();
    recentNames.removeLast();
  }
  fillRecentMenu();
}

void TerralynQt::fillRecentMenu() {
  // Later, not now: this may run from one of these actions' own triggered signal.
  for (QAction* action : recentMenu->actions()) {
    recentMenu->removeAction(action);
    action->deleteLater();
  }
  for (int i = 0; i < recentPaths.size(); ++i) {
    QAction* action = recentMenu->addAction(tr("%1 \u2014 %2").arg(recentNames.value(i), recentPaths[i]));
    action->setData(recentPaths[i]);
    const QString path = recentPaths[i];
    connect(action, &QAction::triggered, this, [this, path] { openRecent(path); });
  }
  if (!recentPaths.isEmpty()) {
    recentMenu->addSeparator();
    connect(recentMenu->addAction(tr("Clear this list")), &QAction::triggered, this, [this] {
      recentPaths.clear();
      recentNames.clear();
      fillRecentMenu();
    });
  }
  recentButton->setEnabled(!recentPaths.isEmpty());
}

void TerralynQt::openRecent(const QString& path) {
  if (!ui->customPath->isEnabled()) return;  // a world is being read
  if (!QFileInfo(path).isDir()) {
    statusBar()->showMessage(tr("%1 is not there any more.").arg(path), 10000);
    const int at = recentPaths.indexOf(path);
    if (at >= 0) {
      recentPaths.removeAt(at);
      recentNames.removeAt(at);
      fillRecentMenu();
    }
    return;
  }
  pendingRecent = path;
  // A world of the saves folder is picked in the list, anything else as a folder.
  const int listed = haveSaves ? ui->worldSaves->findData(path, kWorldPathRole) : -1;
  if (listed >= 0) {
    if (listed != ui->worldSaves->currentIndex())
      ui->worldSaves->setCurrentIndex(listed);
    else
      selectWorldName(ui->worldSaves->itemData(listed).toString());
    return;
  }
  ui->customPath->setPath(path);
  selectWorldFolder(path);
}

void TerralynQt::restoreLastWorld() {
  // Once, at the start: the world shown when the program last closed, and its dimension
  // (chosen when the world's answer arrives). Answers come in the order asked, so this one
  // replaces the first listed world on screen.
  const QString world = std::exchange(lastWorld, QString());
  if (world.isEmpty()) return;
  if (lastWorldIsFolder) {
    if (!QFileInfo(world).isDir()) return;
    ui->customPath->setPath(world);
    selectWorldFolder(world);
    return;
  }
  const int index = ui->worldSaves->findData(world, kWorldPathRole);
  if (index >= 0) ui->worldSaves->setCurrentIndex(index);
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
  // A world or folder the user chose joins the recent ones once it shows something.
  if (path == pendingRecent) {
    if (!data.dimensions.isEmpty() || data.levelKnown) rememberRecent(path, data.name);
    pendingRecent.clear();
  }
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
  // The proxy shows them in the game's order; the first of that order becomes current.
  {
    const QSignalBlocker quiet(ui->worldDimension);
    for (const SaveDimension& dimension : entry->dimensions) {
      dimensionPaths.insert(dimension.name, dimension.path);
      auto* item = new QStandardItem(dimensionLabel(dimension.name));
      item->setData(dimension.path, Qt::UserRole);
      item->setData(dimension.name, kDimensionIdRole);
      item->setData(dimensionOrder(dimension.name), kDimensionOrderRole);
      item->setToolTip(dimension.name);
      dimensionItems->appendRow(item);
    }
    ui->worldDimension->setCurrentIndex(entry->dimensions.isEmpty() ? -1 : 0);
    if (path == lastDimensionWorld) {
      const int index = ui->worldDimension->findData(lastDimension, kDimensionIdRole);
      if (index >= 0) ui->worldDimension->setCurrentIndex(index);
      lastDimensionWorld.clear();
    }
  }
  showChunkCount(currentDimension());
  followDimensionRange(currentDimension());
  if (entry->levelKnown) {
    ui->seed->setText(QString::number(entry->seed));
    ui->time->setText(QString::number(dayCount(entry->dayTime)));
    // The command line's phase names, through the translation call.
    ui->dayTime->setText(QCoreApplication::translate("TerralynQt", dayPhase(entry->dayTime)));
    ui->minecraftVersion->setText(entry->version);
    ui->lastPlayed->setText(lastPlayedText(entry->lastPlayed));
  } else {
    // Never invented values: without a level.dat nothing is known of these, and a folder
    // that holds nothing shows nothing.
    for (QLabel* label : {static_cast<QLabel*>(ui->seed), ui->time, ui->dayTime, ui->minecraftVersion, ui->lastPlayed})
      label->setText(entry->dimensions.isEmpty() ? QString() : tr("unknown"));
  }
  ui->seed->setEnabled(entry->levelKnown);
  // In words, what the folder is not or what of it could not be read, else what it is.
  if (!entry->problem.isEmpty())
    statusBar()->showMessage(entry->problem);
  else if (!entry->note.isEmpty())
    statusBar()->showMessage(entry->note);
  else
    statusBar()->clearMessage();
  updateRenderButton();
}

void TerralynQt::showNoWorld() {
  dimensionItems->removeRows(0, dimensionItems->rowCount());
  shownSavePath.clear();
  setWindowTitle(programTitle());
  ui->chunkCount->setText(QStringLiteral("0"));
  for (QLabel* label : {static_cast<QLabel*>(ui->seed), ui->time, ui->dayTime, ui->minecraftVersion, ui->lastPlayed})
    label->clear();
  ui->worldDimension->setEnabled(false);
  ui->customPath->setEnabled(true);
  updateRenderButton();
}

QString TerralynQt::currentDimension() const {
  return ui->worldDimension->currentData(kDimensionIdRole).toString();
}

void TerralynQt::showChunkCount(const QString& dimension) {
  ui->chunkCount->setText(QStringLiteral("0"));
  showMapOf(dimension.isEmpty() ? QString() : dimensionPaths.value(dimension));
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

OptionMap TerralynQt::renderOptions() const { return renderOptions(currentDimension()); }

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
  if (ui->optionRelief->isChecked()) options["relief"] = ui->reliefStrength->value();
  if (ui->optionWaterDepth->isChecked()) options["waterdepth"] = true;
  if (ui->optionBiomes->isChecked()) {
    options["biomes"] = true;
    options["biomeBlend"] = ui->biomeBlend->value();
  }
  return options;
}

QString TerralynQt::renderOutput() const { return renderOutput(currentDimension(), false); }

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
  const bool several = ui->allDimensions->isChecked();
  if (several) {
    if (!QFileInfo(ui->outputPath->path()).isDir()) {
      showError(tr("To render all dimensions, choose a folder for the output."));
      return;
    }
    for (const SaveDimension& dimension : saves.value(shownSavePath).dimensions) pendingDimensions.append(dimension.name);
  } else {
    pendingDimensions.append(currentDimension());
  }
  if (pendingDimensions.isEmpty()) return;
  rememberRecent(shownSavePath, saves.value(shownSavePath).name);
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
  // Region images go into a folder; one made up for a dimension may not exist yet.
  if (several && ui->outputType->currentData().toString() != QLatin1String("image_direct")) QDir().mkpath(lastOutput);
  // The map shows this render as it happens, in place of the last one.
  const QString regionFolder = dimensionPaths.value(dimension);
  mapRegionFolder = regionFolder;
  probe.reset();
  tiles->reset(mapFolder(regionFolder));
  const bool shown = lastImageType != QLatin1String("chunk") && !lastImageType.startsWith(QLatin1String("tiny"));
  map->setPlaceholder(shown ? tr("Rendering: regions appear here as they are drawn.")
                            : tr("This output is not drawn on the map: choose a whole-world image or one image per "
                                 "region to see the render here."));
  map->setFollow(true);
  map->tilesChanged();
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
  summaryText->setText(text);
  openImage->setVisible(oneImage);
  summary->show();
}

void TerralynQt::onRenderDone() {
  const RenderOutcome& outcome = render->outcome();
  const bool several = ui->allDimensions->isChecked();
  if (outcome.reported && !outcome.summary.isEmpty())
    finishedSummaries.append(several ? dimensionLabel(renderedDimension) + QStringLiteral(": ") + outcome.summary
                                     : outcome.summary);
  if (outcome.reported && !outcome.ok && !outcome.cancelled)
    renderErrors.append(outcome.error.isEmpty() ? tr("The render did not complete.") : outcome.error);
  // The map of a finished render is kept for the next time its dimension is shown.
  if (outcome.reported && outcome.ok && !tiles->persist())
    statusBar()->showMessage(tr("The map could not be kept in %1").arg(tiles->folder()), 10000);
  else if (outcome.reported && outcome.ok)
    MapTiles::trimCaches(QFileInfo(tiles->folder()).absolutePath(), MapTiles::kCacheCap, tiles->folder());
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
    if (finishedSummaries.isEmpty()) statusBar()->showMessage(tr("Render cancelled: the output was not written."), 10000);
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
  // Relief and water depth are on until the user turns them off.
  ui->optionRelief->setChecked(settings.value("relief", true).toBool());
  ui->reliefStrength->setValue(settings.value("reliefStrength", Relief::kDefaultStrength).toInt());
  ui->reliefStrength->setEnabled(ui->optionRelief->isChecked());
  ui->optionWaterDepth->setChecked(settings.value("waterdepth", true).toBool());
  ui->optionBiomes->setChecked(settings.value("biomes", true).toBool());
  ui->biomeBlend->setValue(settings.value("biomeBlend", 2).toInt());
  ui->biomeBlend->setEnabled(ui->optionBiomes->isChecked());
  // One worker per logical processor unless the user chose otherwise.
  ui->threadCount->setValue(settings.value("threads", int(std::max(1u, platform::hardwareThreads()))).toInt());
  ui->openFolder->setChecked(settings.value("openFolder", false).toBool());
  ui->autoClose->setChecked(settings.value("autoClose", false).toBool());
  if (ui->colorsPath->path().isEmpty()) ui->colorsPath->setPath(defaultColorsName);
  lastWorld = lastDimensionWorld = settings.value("lastWorld").toString();
  lastWorldIsFolder = settings.value("lastWorldIsFolder", false).toBool();
  lastDimension = settings.value("lastDimension").toString();
  const int recent = settings.beginReadArray("recentWorlds");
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
  settings.setValue("relief", ui->optionRelief->isChecked());
  settings.setValue("reliefStrength", ui->reliefStrength->value());
  settings.setValue("waterdepth", ui->optionWaterDepth->isChecked());
  settings.setValue("biomes", ui->optionBiomes->isChecked());
  settings.setValue("biomeBlend", ui->biomeBlend->value());
  settings.setValue("threads", ui->threadCount->value());
  settings.setValue("openFolder", ui->openFolder->isChecked());
  settings.setValue("autoClose", ui->autoClose->isChecked());
  if (!shownSavePath.isEmpty()) {
    settings.setValue("lastWorld", shownSavePath);
    settings.setValue("lastWorldIsFolder", shownSavePath == ui->customPath->path());
    settings.setValue("lastDimension", currentDimension());
  }
  settings.remove("recentWorlds");
  settings.beginWriteArray("recentWorlds", int(recentPaths.size()));
  for (int i = 0; i < recentPaths.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue("path", recentPaths[i]);
    settings.setValue("name", recentNames.value(i));
  }
  settings.endArray();
}
