/*
 * Keeps an ordered list of pack paths whose only store is the list widget: each row holds its full
 * path under Qt::UserRole, and packs() rebuilds the paths from the rows. The dialogs and
 * setPacks() all add through addPacks(), which drops empty and repeated paths. A change made by
 * adding, removing or moving is announced with packsChanged() once the rows are in their new
 * order, so a listener can call packs() at once.
 */
#include "gui/packs_panel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>

PacksPanel::PacksPanel(QWidget* parent) : QWidget(parent) {
  list = new QListWidget(this);
  list->setObjectName(QStringLiteral("packList"));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setToolTip(tr("Resource packs and mod jars whose textures colour the blocks they provide or change. "
                      "As in the game, a pack lower in the list wins over the ones above it."));
  auto button = [this](const char* name, const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    return b;
  };
  QPushButton* addFiles = button("addPackFiles", tr("Add…"), tr("Add resource pack zips or mod jars"));
  QPushButton* addFolder = button("addPackFolder", tr("Add folder…"),
                                  tr("Add a pack folder, or a mods folder (each jar in it, in name order)"));
  remove = button("removePack", tr("Remove"), tr("Take the selected pack off the list"));
  up = button("packUp", tr("Up"), tr("Move the selected pack up: packs below it win over it"));
  down = button("packDown", tr("Down"), tr("Move the selected pack down: it wins over the packs above it"));
  QPushButton* unknown = button("unknownBlocks", tr("Blocks without a colour…"),
                                tr("List the blocks of the chosen dimension that neither the colour file nor the "
                                   "packs give a colour, with how many columns they cover"));

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list, 0, 0, 6, 1);
  layout->addWidget(addFiles, 0, 1);
  layout->addWidget(addFolder, 1, 1);
  layout->addWidget(remove, 2, 1);
  layout->addWidget(up, 3, 1);
  layout->addWidget(down, 4, 1);
  layout->addWidget(unknown, 6, 0, 1, 2, Qt::AlignLeft);

  connect(addFiles, &QPushButton::clicked, this, &PacksPanel::chooseFiles);
  connect(addFolder, &QPushButton::clicked, this, &PacksPanel::chooseFolder);
  connect(remove, &QPushButton::clicked, this, &PacksPanel::removeSelected);
  connect(up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
  connect(down, &QPushButton::clicked, this, [this] { moveSelected(1); });
  connect(unknown, &QPushButton::clicked, this, &PacksPanel::unknownBlocksRequested);
  connect(list, &QListWidget::currentRowChanged, this, &PacksPanel::updateButtons);
  // No row is current yet and the connection above acts only on a change, so the row buttons would
  // start enabled without this call.
  updateButtons();
}

QStringList PacksPanel::packs() const {
  QStringList paths;
  for (int i = 0; i < list->count(); ++i) paths.append(list->item(i)->data(Qt::UserRole).toString());
  return paths;
}

void PacksPanel::setPacks(const QStringList& paths) {
  // With the rows gone, addPacks() compares the new paths only with each other and keeps their
  // order.
  list->clear();
  addPacks(paths);
}

void PacksPanel::addPacks(const QStringList& paths) {
  // Grows with each accepted path, so a repeat within one call is dropped too: a, b, a on an empty
  // list gives a, b. The comparison is of exact strings.
  QStringList present = packs();
  bool added = false;
  for (const QString& path : paths) {
    if (path.isEmpty() || present.contains(path)) continue;
    present.append(path);
    // The name to read, the whole path to hover; both plain text from the user's files.
    auto* item = new QListWidgetItem(QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName(), list);
    // The visible text may be just the file name, which two packs can share, so packs() reads the
    // path from here.
    item->setData(Qt::UserRole, path);
    item->setToolTip(QDir::toNativeSeparators(path));
    added = true;
  }
  // A row added below the current one lets it move down, though the current row has not changed
  // and no signal says so.
  updateButtons();
  if (added) emit packsChanged();
}

void PacksPanel::chooseFiles() {
  const QStringList files = QFileDialog::getOpenFileNames(this, tr("Add resource packs or mods"), QString(),
                                                          tr("Packs and mods (*.zip *.jar);;All files (*)"));
  addPacks(files);
}

void PacksPanel::chooseFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Add a pack folder or a mods folder"));
  if (!folder.isEmpty()) addPacks({folder});
}

void PacksPanel::removeSelected() {
  const int row = list->currentRow();
  if (row < 0) return;
  // takeItem() hands the item over to the caller, who must delete it.
  delete list->takeItem(row);
  updateButtons();
  emit packsChanged();
}

void PacksPanel::moveSelected(int step) {
  const int row = list->currentRow(), target = row + step;
  // Row -1 (nothing current) needs its own test: with step 1 its target would be 0, a valid row.
  if (row < 0 || target < 0 || target >= list->count()) return;
  QListWidgetItem* item = list->takeItem(row);
  list->insertItem(target, item);
  // Taking the item out made a neighbour current. Choosing the moved pack again lets the user
  // press the button repeatedly, and the change of row updates the buttons.
  list->setCurrentRow(target);
  emit packsChanged();
}

void PacksPanel::updateButtons() {
  const int row = list->currentRow();
  remove->setEnabled(row >= 0);
  // A single row can move neither way: 0 > 0 and 0 + 1 < 1 are both false.
  up->setEnabled(row > 0);
  down->setEnabled(row >= 0 && row + 1 < list->count());
}
