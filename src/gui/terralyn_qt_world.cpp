// The main window's world choice: the saves list (of the game's saves folder or one the
// user chose), a folder of the user's, dropped folders, the recent worlds, and what is known
// of the world and dimension on screen. The list and the folder field always name the world
// on screen, whichever of them chose it.
#include "gui/terralyn_qt.h"

#include <algorithm>
#include <utility>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QFileDialog>
#include <QHash>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include "discovery/day_phase.h"
#include "discovery/discovery.h"
#include "gui/terralyn_icon.xpm"
#include "gui/terralyn_qt_parts.h"
#include "ui_terralyn_qt.h"

using namespace window_parts;

namespace {
constexpr int kDimensionOrderRole = Qt::UserRole + 2;  // sorts the list in the game's order
// World list items: Qt::UserRole holds the folder name in the saves folder.
constexpr int kWorldPathRole = Qt::UserRole + 1;
constexpr int kWorldDetailRole = Qt::UserRole + 2;  // version and last played, the second line
constexpr int kFolderLineRole = Qt::UserRole + 3;   // true on the line of a folder outside the list

// Two spellings of one folder ("saves/x" and "saves/x/") are the same world.
QString samePathKey(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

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
  pendingRecent = askedPath = folder;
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

  ui->customPath->setTitle(tr("A world folder"));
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
  worldListTip = tr("The worlds in your Minecraft saves folder, last played first");
  ui->worldSaves->setToolTip(worldListTip);
  ui->worldSaves->setItemDelegate(new WorldItemDelegate(ui->worldSaves));
  ui->worldSaves->setIconSize(QSize(16, 16));
  ui->worldSaves->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ui->worldSaves->setMinimumContentsLength(16);
  connect(ui->worldSaves, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { selectWorldPath(ui->worldSaves->itemData(index, kWorldPathRole).toString()); });
  connect(ui->worldSaves, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    pendingRecent = ui->worldSaves->itemData(index, kWorldPathRole).toString();
  });
  connect(ui->customPath, &BrowseFile::done, this, [this](const QString& path) {
    pendingRecent = askedPath = path;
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
  // Which folder of worlds the list shows: the game's, a server's, another launcher's.
  savesButton = new QToolButton(ui->input);
  savesButton->setObjectName(QStringLiteral("savesFolder"));
  savesButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  savesButton->setPopupMode(QToolButton::InstantPopup);
  savesMenu = new QMenu(savesButton);
  savesMenu->setObjectName(QStringLiteral("savesMenu"));
  savesButton->setMenu(savesMenu);
  worldRow->addWidget(savesButton);
  ui->gridLayout_2->addLayout(worldRow, row, column, rowSpan, columnSpan);
  ui->lastPlayed->setTextFormat(Qt::PlainText);
  connect(ui->worldDimension, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
    showChunkCount(currentDimension());
    followDimensionRange(currentDimension());
  });
}

void TerralynQt::fillSaveList(const QString& folder, const SavedWorlds& worlds, const QStringList& leftOut) {
  saves.clear();
  listedSavesFolder = folder;
  fillSavesFolderMenu();
  haveSaves = !worlds.isEmpty();
  ui->worldSaves->clear();
  worldListTip = leftOut.isEmpty() ? tr("The worlds in %1, last played first").arg(folder)
                                   : tr("The worlds in %1, last played first.\n"
                                        "Not listed:\n%2").arg(folder, leftOut.mid(0, 10).join(QLatin1Char('\n')));
  if (!haveSaves) {
    ui->worldSaves->addItem(tr("No worlds found"));
    updateWorldInputs();
    // A folder the user opened while the list was read stays on screen.
    if (shownSavePath.isEmpty() && queriesPending == 0) showNoWorld();
    restoreLastWorld();
    return;
  }
  // Names that repeat (copies of a world, "New World" twice) carry their folder's name.
  QHash<QString, int> uses;
  for (const SavedWorldEntry& world : worlds) ++uses[world.name];
  const QIcon fallback(QPixmap(terralyn_icon_xpm).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // Filled quietly (an item's path is set after it is added); then the world shown when the
  // program last closed, else the first, is queried.
  const QSignalBlocker quiet(ui->worldSaves);
  for (const SavedWorldEntry& world : worlds) {
    const QIcon icon = world.icon.isNull() ? fallback : QIcon(QPixmap::fromImage(world.icon));
    const QString detail = tr("%1 \u00b7 last played %2").arg(world.version, lastPlayedText(world.lastPlayed));
    const int index = ui->worldSaves->count();
    const QString name = uses.value(world.name) > 1 ? tr("%1 (%2)").arg(world.name, world.folder) : world.name;
    ui->worldSaves->addItem(icon, name, world.folder);
    ui->worldSaves->setItemData(index, world.path, kWorldPathRole);
    ui->worldSaves->setItemData(index, detail, kWorldDetailRole);
    ui->worldSaves->setItemData(index, world.path + QLatin1Char('\n') + detail, Qt::ToolTipRole);
  }
  // Open, the list is as wide as its lines, not only as the closed box.
  QAbstractItemView* view = ui->worldSaves->view();
  view->setMinimumWidth(view->sizeHintForColumn(0) + view->verticalScrollBar()->sizeHint().width() + 2 * view->frameWidth());
  updateWorldInputs();
  ui->worldSaves->setCurrentIndex(0);
  restoreLastWorld();
  if (queriesPending == 0) selectWorldPath(ui->worldSaves->currentData(kWorldPathRole).toString());
}

void TerralynQt::fillSavesFolderMenu() {
  for (QAction* action : savesMenu->actions()) {
    savesMenu->removeAction(action);
    action->deleteLater();
  }
  QAction* choose = savesMenu->addAction(tr("Choose a folder of worlds\u2026"));
  choose->setObjectName(QStringLiteral("chooseSavesFolder"));
  connect(choose, &QAction::triggered, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose a folder of worlds"), savesFolder());
    if (!folder.isEmpty()) setSavesFolder(folder);
  });
  const QString game = QString::fromStdString(::savesFolder());
  QAction* back = savesMenu->addAction(tr("The game's saves folder (%1)").arg(game));
  back->setObjectName(QStringLiteral("gameSavesFolder"));
  back->setEnabled(!chosenSavesFolder.isEmpty());
  connect(back, &QAction::triggered, this, [this] { setSavesFolder(QString()); });
  savesButton->setToolTip(tr("The world list shows the worlds in %1.\nClick to list another folder of worlds: a "
                             "server's, another launcher's saves.").arg(savesFolder()));
}

QString TerralynQt::savesFolder() const {
  return chosenSavesFolder.isEmpty() ? QString::fromStdString(::savesFolder()) : chosenSavesFolder;
}

void TerralynQt::setSavesFolder(const QString& folder) {
  // The game's own folder is no choice of the user's: it follows the game.
  const QString game = QString::fromStdString(::savesFolder());
  chosenSavesFolder = folder.isEmpty() || samePathKey(folder) == samePathKey(game) ? QString() : folder;
  fillSavesFolderMenu();
  emit getSavePaths(chosenSavesFolder);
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
  enableWithReason(recentButton, !recentPaths.isEmpty(), tr("Worlds and folders you opened or rendered lately"),
                   tr("Empty until you open or render a world"));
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
  pendingRecent = askedPath = path;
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
  const int index = listedWorld(world);
  if (index >= 0) {
    ui->worldSaves->setCurrentIndex(index);
    selectWorldPath(ui->worldSaves->itemData(index, kWorldPathRole).toString());
  }
}

int TerralynQt::listedWorld(const QString& path) const {
  if (!haveSaves || path.isEmpty()) return -1;
  const QString key = samePathKey(path);
  for (int i = 0; i < ui->worldSaves->count(); ++i)
    if (!ui->worldSaves->itemData(i, kFolderLineRole).toBool() &&
        samePathKey(ui->worldSaves->itemData(i, kWorldPathRole).toString()) == key)
      return i;
  return -1;
}

void TerralynQt::selectWorldPath(const QString& path) {
  // Clearing the list, the "No worlds found" line and the world on screen need no answer.
  if (path.isEmpty() || (path == shownSavePath && queriesPending == 0)) return;
  lockWorldInputs();
  emit getSaveInfo(path);
}

void TerralynQt::selectWorldFolder(const QString& path) {
  lockWorldInputs();
  emit getSaveInfo(path);
}

void TerralynQt::lockWorldInputs() {
  ++queriesPending;
  updateWorldInputs();
  updateRenderButton();
}

void TerralynQt::updateWorldInputs() {
  const bool reading = queriesPending > 0;
  const QString wait = tr("Reading the world: a moment");
  enableWithReason(ui->worldSaves, haveSaves && !reading, worldListTip,
                   reading ? wait
                           : tr("No worlds in %1: list another folder of worlds with the button beside, or give a "
                                "world's folder below").arg(listedSavesFolder));
  enableWithReason(ui->customPath, !reading, tr("Any world folder (or its level.dat), dimension folder or folder of "
                                                "region files"), wait);
  enableWithReason(ui->worldDimension, !reading && ui->worldDimension->count() > 0,
                   tr("Which dimension of the world to draw"),
                   reading ? wait : tr("No dimension with chunks: choose a world first"));
  enableWithReason(ui->seed, saves.value(shownSavePath).levelKnown, tr("Click to copy the seed"),
                   tr("Only a world's level.dat tells its seed"));
  setAcceptDrops(!reading);
}

void TerralynQt::onSaveInfo(const QString& path, const SaveData& data) {
  if (queriesPending > 0) --queriesPending;
  saves.insert(path, data);
  // A world or folder the user chose joins the recent ones once it shows something.
  if (path == pendingRecent) {
    const QString folder = data.folder.isEmpty() ? path : data.folder;
    if (!data.dimensions.isEmpty() || data.levelKnown) rememberRecent(folder, data.name);
    pendingRecent.clear();
  }
  showSaveInfo(path);
  updateWorldInputs();
  if (path == askedPath) {
    askedPath.clear();
    showPathProblem(path, data);
  }
}

void TerralynQt::showPathProblem(const QString& path, const SaveData& data) {
  QString text;
  bool offerList = false;
  if (!data.worldsFolder.isEmpty()) {
    text = tr("%1 holds worlds, not one world: pick a world from the World list.").arg(path);
    if (samePathKey(data.worldsFolder) != samePathKey(listedSavesFolder)) {
      text += QLatin1Char('\n') + tr("The list shows the worlds in %1; \"List its worlds\" shows those in %2 instead.")
                                      .arg(listedSavesFolder, data.worldsFolder);
      offerList = true;
    }
  } else if (data.dimensions.isEmpty() && !data.problem.isEmpty()) {
    text = data.problem;
  } else {
    return;
  }
  if (auto* old = findChild<QMessageBox*>(QStringLiteral("pathProblem"))) {
    old->setObjectName(QString());
    old->close();
  }
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Not a world"), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("pathProblem"));
  box->setTextFormat(Qt::PlainText);  // paths and reasons come from the user's files
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (offerList) {
    QPushButton* list = box->addButton(tr("List its worlds"), QMessageBox::AcceptRole);
    list->setObjectName(QStringLiteral("listTheseWorlds"));
    connect(list, &QPushButton::clicked, this, [this, folder = data.worldsFolder] { setSavesFolder(folder); });
  }
  box->open();
}

void TerralynQt::followInWorldList(const QString& path, const SaveData& data) {
  const QSignalBlocker quiet(ui->worldSaves);
  for (int i = ui->worldSaves->count() - 1; i >= 0; --i)
    if (ui->worldSaves->itemData(i, kFolderLineRole).toBool()) ui->worldSaves->removeItem(i);
  const QString folder = data.folder.isEmpty() ? path : data.folder;
  int index = listedWorld(folder);
  if (index < 0) {
    // A folder outside the list: a line of its own, so the list never names another world.
    const QString name = data.name.isEmpty() ? QFileInfo(folder).fileName() : data.name;
    index = ui->worldSaves->count();
    ui->worldSaves->addItem(style()->standardIcon(QStyle::SP_DirIcon), tr("Folder: %1").arg(name));
    ui->worldSaves->setItemData(index, folder, kWorldPathRole);
    ui->worldSaves->setItemData(index, true, kFolderLineRole);
    ui->worldSaves->setItemData(index, folder, Qt::ToolTipRole);
  }
  ui->worldSaves->setCurrentIndex(index);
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
  // The list and the folder field name this world, whichever of them chose it; the panel
  // of what a render wrote belongs to that render's world.
  followInWorldList(path, *entry);
  ui->customPath->setPath(entry->folder.isEmpty() ? path : entry->folder);
  if (summary && path != renderedWorld && !rendering) summary->hide();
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
  followDefaultOutput();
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
  updateWorldInputs();
  updateRenderButton();
}

QString TerralynQt::currentDimension() const {
  return ui->worldDimension->currentData(kDimensionIdRole).toString();
}

void TerralynQt::showChunkCount(const QString& dimension) {
  ui->chunkCount->setText(QStringLiteral("0"));
  showMapOf(dimension.isEmpty() ? QString() : dimensionPaths.value(dimension));
  updateMapButtons();
  // A render of one dimension is described while its dimension is the one on screen.
  if (summary && !rendering && !renderedAll && dimension != renderedDimension) summary->hide();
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
    break;
  }
  followShadeRange();
}
