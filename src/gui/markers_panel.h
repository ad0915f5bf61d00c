// The list of the markers of the dimension on the map, by kind, with a filter on their
// text; choosing one (double-click, Enter or "Go to") asks the map to centre on it. A
// kind lists at most kListedPerKind markers: the filter narrows a larger one.
#pragma once

#include <vector>

#include <QDockWidget>

#include "gui/map_markers.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class MarkersPanel : public QDockWidget {
  Q_OBJECT

public:
  static constexpr int kListedPerKind = 1000;

  explicit MarkersPanel(QWidget* parent = nullptr);

  // The markers listed (a copy is kept); `why` is said instead when there are none, `note`
  // (what could not be read) under the count.
  void setMarkers(const std::vector<MapMarker>& markers, const QString& why = QString(),
                  const QString& note = QString());

signals:
  void goTo(qint64 blockX, qint64 blockZ);

private:
  void fill();
  void choose(QTreeWidgetItem* item);

  std::vector<MapMarker> listed;
  QString emptyText;
  QString readNote;
  QLineEdit* filter;
  QTreeWidget* tree;
  QPushButton* goToButton;
  QLabel* status;
};
