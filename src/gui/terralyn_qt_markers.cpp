// The main window's markers: the spawn, players, last deaths, signs and banners of the
// dimension on the map, read in the background whenever the map shows another dimension or
// a render of it completes; a menu beside the map buttons turns each kind on or off
// (remembered), and a panel lists them to go to one.
#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStyle>
#include <QStatusBar>
#include <QToolButton>

#include "gui/map_markers.h"
#include "gui/map_view.h"
#include "gui/marker_reader.h"
#include "gui/markers_panel.h"
#include "gui/terralyn_qt.h"

namespace {
const char* const kHiddenKindsKey = "map/hiddenMarkerKinds";
const char* const kListShownKey = "map/markerList";
}  // namespace

QToolButton* TerralynQt::setUpMarkers() {
  markers = std::make_unique<MapMarkers>();
  markerReader = new MarkerReader(this);
  connect(markerReader, &MarkerReader::read, this, &TerralynQt::showMarkers);
  map->setMarkers(markers.get());

  markersPanel = new MarkersPanel(this);
  addDockWidget(Qt::RightDockWidgetArea, markersPanel);
  markersPanel->hide();
  connect(markersPanel, &MarkersPanel::goTo, this, &TerralynQt::goTo);

  auto* button = markersButton = new QToolButton(this);
  button->setObjectName(QStringLiteral("mapMarkers"));
  button->setText(tr("Markers"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(button);
  menu->setObjectName(QStringLiteral("mapMarkersMenu"));
  const QStringList hidden = QSettings().value(kHiddenKindsKey).toStringList();
  for (int kind = 0; kind < kMarkerKinds; ++kind) {
    const auto markerKind = MarkerKind(kind);
    QAction* action = menu->addAction(QIcon(markerIcon(markerKind, MapMarkers::kIconSide)), markerKindTitle(markerKind));
    action->setObjectName(QStringLiteral("markerKind-%1").arg(QLatin1String(markerKindName(markerKind))));
    action->setCheckable(true);
    action->setChecked(!hidden.contains(QLatin1String(markerKindName(markerKind))));
    markers->setShown(markerKind, action->isChecked());
    connect(action, &QAction::toggled, this, [this, markerKind](bool on) {
      markers->setShown(markerKind, on);
      QStringList hiddenNow;
      for (int other = 0; other < kMarkerKinds; ++other)
        if (!markers->shows(MarkerKind(other))) hiddenNow << QLatin1String(markerKindName(MarkerKind(other)));
      QSettings().setValue(kHiddenKindsKey, hiddenNow);
      if (on) readMarkers(false);  // read once some are wanted
      map->update();
    });
  }
  menu->addSeparator();
  QAction* list = markersPanel->toggleViewAction();
  list->setObjectName(QStringLiteral("markerList"));
  list->setText(tr("List of markers\u2026"));
  list->setToolTip(tr("A list of this dimension's markers: choose one to centre the map on it"));
  menu->addAction(list);
  connect(markersPanel, &QDockWidget::visibilityChanged, this, [this](bool shown) {
    if (shown) readMarkers(false);
  });
  button->setMenu(menu);
  markersButtonTip(QStringList());
  if (QSettings().value(kListShownKey, false).toBool()) markersPanel->show();
  return button;
}

void TerralynQt::saveMarkerSettings() {
  // Hidden by its own close button or the menu, not by the window closing.
  QSettings().setValue(kListShownKey, !markersPanel->isHidden());
}

bool TerralynQt::markersWanted() const {
  if (!markersPanel->isHidden()) return true;
  for (int kind = 0; kind < kMarkerKinds; ++kind)
    if (markers->shows(MarkerKind(kind))) return true;
  return false;
}

void TerralynQt::readMarkers(bool again) {
  if (!again && !mapRegionFolder.isEmpty() && markersFolder == mapRegionFolder) return;  // read, or being read
  if (markersFolder != mapRegionFolder) {
    // Another dimension's markers never show over this map, not even for a moment.
    markers->clear();
    markersPanel->setMarkers({});
    map->update();
  }
  markerReader->stop();
  markersFolder.clear();
  if (mapRegionFolder.isEmpty() || !markersWanted()) return;  // read when wanted
  // The world and dimension this region folder belongs to (the world on screen, or the one
  // of a render that went on while another was chosen).
  QString world, dimension;
  for (const SaveData& data : saves) {
    for (const SaveDimension& candidate : data.dimensions) {
      if (candidate.path != mapRegionFolder) continue;
      world = data.world;
      dimension = candidate.name;
    }
    if (!dimension.isEmpty()) break;
  }
  markersFolder = mapRegionFolder;
  markersPanel->setMarkers(markers->all(), tr("Reading markers\u2026"));
  markerReader->start(world, dimension.isEmpty() ? QStringLiteral("DIMUNKNOWN") : dimension, mapRegionFolder);
}

void TerralynQt::showMarkers(const MarkersRead& answer) {
  if (answer.regionFolder != mapRegionFolder) return;
  markers->set(answer.markers);
  // Damaged files are worth a word, never a dialog: the markers read are shown all the same.
  QString note;
  if (!answer.notes.isEmpty()) {
    note = tr("Not all could be read: %1").arg(answer.notes.first());
    if (answer.notes.size() > 1) note += tr(" (and %1 more notes)").arg(answer.notes.size() - 1);
    // The status bar's own news (what a render did) stays.
    if (statusBar()->currentMessage().isEmpty()) statusBar()->showMessage(tr("Markers: %1").arg(answer.notes.first()), 15000);
  }
  markersPanel->setMarkers(markers->all(), QString(), note);
  markersButtonTip(answer.notes);
  map->update();
}

void TerralynQt::markersButtonTip(const QStringList& notes) {
  QString tip = tr("Which markers the map shows: the spawn, players, where they last died, signs and named banners; "
                   "and a list of them to go to one");
  if (!markers->all().empty()) tip += QLatin1Char('\n') + tr("%1 in this dimension").arg(markers->all().size());
  for (int i = 0; i < notes.size() && i < 5; ++i) tip += QLatin1Char('\n') + notes[i];
  if (notes.size() > 5) tip += QLatin1Char('\n') + tr("and %1 more notes").arg(notes.size() - 5);
  markersButton->setToolTip(tip);
  markersButton->setIcon(notes.isEmpty() ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning));
  markersButton->setToolButtonStyle(notes.isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
}
