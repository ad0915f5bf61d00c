// The "Packs" list of the main window: resource packs, mod jars and pack folders whose
// textures colour blocks, in the game's order (later ones win). Add, remove and reorder;
// the window remembers the list and hands it to each render as the option "packs".
#pragma once

#include <QStringList>
#include <QWidget>

class QListWidget;
class QPushButton;

class PacksPanel : public QWidget {
  Q_OBJECT
public:
  explicit PacksPanel(QWidget* parent = nullptr);

  QStringList packs() const;  // top to bottom: the first is overridden by the later ones
  void setPacks(const QStringList& paths);
  // Appends the paths not in the list yet (from the file dialogs, or dropped).
  void addPacks(const QStringList& paths);

signals:
  void packsChanged();
  void unknownBlocksRequested();  // the user asked which blocks of the world have no colour

private slots:
  void chooseFiles();
  void chooseFolder();
  void removeSelected();
  void moveSelected(int step);

private:
  void updateButtons();

  QListWidget* list;
  QPushButton *remove, *up, *down;
};
