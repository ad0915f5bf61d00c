// The main window's world choice: the saves list, a folder of the user's, dropped folders,
// the recent worlds, and what is known of the world and dimension on screen.
#include "gui/terralyn_qt.h"

#include <algorithm>
#include <utility>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <QUrl>

#include "discovery/day_phase.h"
#include "gui/terralyn_icon.xpm"
#include "gui/terralyn_qt_parts.h"
#include "ui_terralyn_qt.h"

using namespace window_parts;

namespace {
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
}  // namespace

QString window_parts::dimensionLabel(const QString& id) {
  switch (dimensionOrder(id).at(0).toLatin1()) {
    case '0': return QCoreApplication::translate("TerralynQt", "Overworld");
    case '1': return QCoreApplication::translate("TerralynQt", "The Nether");
    case '2': return QCoreApplication::translate("TerralynQt", "The End");
    default: break;
  }
  if (id == QLatin1String("DIMUNKNOWN")) return QCoreApplication::translate("TerralynQt", "Region files");
  return id;  // a data pack's dimension, by its id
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

void TerralynQt::followDimensionRange(const QString& dimension) {
  for (const SaveDimension& entry : saves.value(shownSavePath).dimensions) {
    if (entry.name != dimension) continue;
    // Any height of the dimension's range, negative ones too; a value outside is clamped.
    ui->sliceAmount->setRange(entry.minY, entry.maxY - 1);
    return;
  }
}
