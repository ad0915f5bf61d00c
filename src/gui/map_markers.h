// The markers drawn over the map view: a dimension's spawn, players, last deaths, signs and
// named banners (core/markers.h reads them), a small icon per kind in the web map's colours,
// which kinds show, and the marker under a point of the screen. Zoomed out, markers closer
// than an icon share one place on screen: the first in list order is drawn (the spawn and
// players before signs), the others are counted in its tooltip.
#pragma once

#include <array>
#include <vector>

#include <QPixmap>
#include <QString>

#include "core/markers.h"

class QPainter;
struct MapTransform;

struct MapMarker {
  MarkerKind kind = MarkerKind::Sign;
  qint32 x = 0, y = 0, z = 0;  // the block
  QString text;                // plain text from the world; lines split by "\n"
};

// "Spawn", "Players", "Last deaths", "Signs", "Banners": a kind as menus and lists name it.
QString markerKindTitle(MarkerKind kind);
// The kind's icon as the map draws it, `side` logical pixels square.
QPixmap markerIcon(MarkerKind kind, int side);
// What the tooltip of a marker says: its text (a player's name, a sign's lines) and block.
QString markerLabel(const MapMarker& marker);
// A sign's lines on one line, for lists.
QString markerOneLine(const MapMarker& marker);

class MapMarkers {
public:
  static constexpr int kIconSide = 14;  // logical pixels

  // The markers of the dimension on screen, in list order (sortMarkers); none at first.
  void set(std::vector<MapMarker> markers);
  void clear() { markers.clear(); }
  const std::vector<MapMarker>& all() const { return markers; }

  bool shows(MarkerKind kind) const { return shown[size_t(kind)]; }
  void setShown(MarkerKind kind, bool show) { shown[size_t(kind)] = show; }

  void paint(QPainter& painter, const MapTransform& view) const;

  // The marker drawn under `screen` (within its icon), and how many others share its place.
  struct Hit {
    const MapMarker* marker = nullptr;
    int sharing = 0;
  };
  Hit at(const MapTransform& view, const QPointF& screen) const;

private:
  struct Placed {
    std::size_t index;  // into markers
    QPointF screen;     // the middle of the icon
    int sharing;        // markers of shown kinds hidden beneath it
  };
  // The markers of shown kinds in view, one per place on screen.
  std::vector<Placed> place(const MapTransform& view) const;

  std::vector<MapMarker> markers;
  std::array<bool, kMarkerKinds> shown{true, true, true, true, true};
  mutable std::array<QPixmap, kMarkerKinds> icons;  // drawn once per kind and pixel ratio
};
