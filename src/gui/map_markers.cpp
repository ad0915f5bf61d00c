/*
 * Draws map markers as icons and finds the one under a point. Painting and hit testing both go
 * through place(), which projects the shown markers to the screen and thins them to one icon per
 * cell, so with the same view a hit matches what was drawn. The order of the marker list matters:
 * the first marker in a cell gets the icon, and later ones are only counted. The icons are drawn
 * once per kind and kept until the screen's pixel ratio changes.
 */
#include "gui/map_markers.h"

#include <cmath>

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include "gui/map_view.h"

namespace {

QColor kindColour(MarkerKind kind) {
  // The web map's colours, so that both maps read alike.
  switch (kind) {
    case MarkerKind::Spawn: return QColor(0x2e, 0x9e, 0x44);
    case MarkerKind::Player: return QColor(0x2f, 0x7f, 0xe0);
    case MarkerKind::Death: return QColor(0xc0, 0x39, 0x2b);
    case MarkerKind::Sign: return QColor(0xc8, 0xa2, 0x5a);
    case MarkerKind::Banner: return QColor(0x8e, 0x44, 0xad);
  }
  // Reached only by a value that is none of the kinds above.
  return Qt::gray;
}

// The kind's outline in a square of `side` at `origin`: a disc for players, a banner's cloth
// with a rounded foot, a square with soft corners for the others.
QPainterPath kindShape(MarkerKind kind, const QRectF& box) {
  QPainterPath path;
  if (kind == MarkerKind::Player) {
    path.addEllipse(box);
  } else if (kind == MarkerKind::Banner) {
    const double r = box.width() / 2;
    path.moveTo(box.left(), box.top() + 2);
    path.quadTo(box.topLeft(), box.topLeft() + QPointF(2, 0));
    path.lineTo(box.right() - 2, box.top());
    path.quadTo(box.topRight(), box.topRight() + QPointF(0, 2));
    path.lineTo(box.right(), box.bottom() - r);
    // Starts at the right end of the half circle and sweeps clockwise through the bottom to the
    // left edge. In a box 14 wide and high r is 7, so the straight sides end halfway down.
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * r, box.width(), 2 * r), 0, -180);
    path.closeSubpath();
  } else {
    path.addRoundedRect(box, 2, 2);
  }
  return path;
}

// Draws two outlines, the dark one first: its stroke reaches 1 into the box, where the white
// stroke, covering the outer 2 units of the box, paints over it. The dark edge therefore shows
// only outside the white one.
void drawIcon(QPainter& painter, MarkerKind kind, const QRectF& box) {
  painter.setRenderHint(QPainter::Antialiasing);
  // A soft dark edge so that the white border shows on snow and sand as well.
  painter.setPen(QPen(QColor(0, 0, 0, 110), 3));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(kindShape(kind, box.adjusted(-0.5, -0.5, 0.5, 0.5)));
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(kindColour(kind));
  painter.drawPath(kindShape(kind, box.adjusted(1, 1, -1, -1)));
}

}  // namespace

QString markerKindTitle(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::Spawn: return QCoreApplication::translate("MapMarkers", "Spawn");
    case MarkerKind::Player: return QCoreApplication::translate("MapMarkers", "Players");
    case MarkerKind::Death: return QCoreApplication::translate("MapMarkers", "Last deaths");
    case MarkerKind::Sign: return QCoreApplication::translate("MapMarkers", "Signs");
    case MarkerKind::Banner: return QCoreApplication::translate("MapMarkers", "Banners");
  }
  return QString();
}

QPixmap markerIcon(MarkerKind kind, int side) {
  QPixmap icon(side + 2, side + 2);  // room for the dark edge
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  drawIcon(painter, kind, QRectF(1, 1, side, side));
  return icon;
}

QString markerOneLine(const MapMarker& marker) {
  QStringList lines = marker.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (QString& line : lines) line = line.trimmed();
  // Splitting skipped only lines with no characters; those holding just spaces become empty after
  // trimming and go here. "Home\n  \nNorth " gives "Home / North".
  lines.removeAll(QString());
  return lines.join(QStringLiteral(" / "));
}

// The coordinates are the last line for every kind. A spawn ignores the marker's own text, and a
// death sets it into the phrase.
QString markerLabel(const MapMarker& marker) {
  const QString where = QCoreApplication::translate("MapMarkers", "X %1 Y %2 Z %3").arg(marker.x).arg(marker.y).arg(marker.z);
  switch (marker.kind) {
    case MarkerKind::Spawn: return QCoreApplication::translate("MapMarkers", "World spawn") + '\n' + where;
    case MarkerKind::Death: return QCoreApplication::translate("MapMarkers", "%1: last death").arg(marker.text) + '\n' + where;
    default: return marker.text.trimmed() + '\n' + where;
  }
}

// Replacing the list invalidates the marker pointers handed out by at(). The cached icons stay
// valid, as they depend only on kind and pixel ratio.
void MapMarkers::set(std::vector<MapMarker> list) {
  markers = std::move(list);
}

std::vector<MapMarkers::Placed> MapMarkers::place(const MapTransform& view) const {
  std::vector<Placed> placed;
  const double half = kIconSide / 2.0;
  // The two extra cells cover the half icon past each edge, with that edge itself included. If the
  // icon side were 20 and the view 100 wide, there would be 7 columns, and x = 110 would fall in
  // column 6, the last.
  const int columns = int(std::ceil(view.size.width() / kIconSide)) + 2;
  const int rows = int(std::ceil(view.size.height() / kIconSide)) + 2;
  if (columns <= 0 || rows <= 0 || markers.empty()) return placed;
  // One icon per cell of the screen; the cells reach half an icon past each edge.
  std::vector<int> cells(std::size_t(columns) * std::size_t(rows), -1);
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const MapMarker& marker = markers[i];
    if (!shown[size_t(marker.kind)]) continue;
    // Half a block is added to aim at the block's middle rather than its corner.
    const QPointF at = view.toScreen({marker.x + 0.5, marker.z + 0.5});
    if (at.x() < -half || at.y() < -half || at.x() > view.size.width() + half || at.y() > view.size.height() + half)
      continue;
    const int column = int(std::floor((at.x() + half) / kIconSide)), row = int(std::floor((at.y() + half) / kIconSide));
    int& cell = cells[std::size_t(row) * std::size_t(columns) + std::size_t(column)];
    if (cell >= 0) {
      // The cell holds an index into placed, so the count goes to the icon already there: four
      // markers in one cell give one icon with sharing 3.
      ++placed[std::size_t(cell)].sharing;
      continue;
    }
    cell = int(placed.size());
    placed.push_back({i, at, 0});
  }
  return placed;
}

void MapMarkers::paint(QPainter& painter, const MapTransform& view) const {
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
  for (int kind = 0; kind < kMarkerKinds; ++kind) {
    // A window moved to a screen with another pixel ratio gets its icons redrawn here.
    if (!icons[size_t(kind)].isNull() && icons[size_t(kind)].devicePixelRatio() == ratio) continue;
    QPixmap icon(QSize(kIconSide + 2, kIconSide + 2) * ratio);
    // Set before the painter is created, so that drawing uses the same logical units at any ratio
    // while the pixmap holds the full resolution.
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    QPainter iconPainter(&icon);
    drawIcon(iconPainter, MarkerKind(kind), QRectF(1, 1, kIconSide, kIconSide));
    iconPainter.end();
    icons[size_t(kind)] = icon;
  }
  // Half the pixmap including its margin of 1, which centres the icon on the marker's point.
  const double offset = kIconSide / 2.0 + 1;
  for (const Placed& place : this->place(view))
    painter.drawPixmap(QPointF(std::round(place.screen.x() - offset), std::round(place.screen.y() - offset)),
                       icons[size_t(markers[place.index].kind)]);
}

MapMarkers::Hit MapMarkers::at(const MapTransform& view, const QPointF& screen) const {
  const std::vector<Placed> placed = place(view);
  // Equals the drawing offset, so the whole square of the pixmap responds, including the corners
  // outside a player's disc.
  const double reach = kIconSide / 2.0 + 1;
  // The last drawn lies on top.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (std::abs(it->screen.x() - screen.x()) <= reach && std::abs(it->screen.y() - screen.y()) <= reach)
      return {&markers[it->index], it->sharing};
  }
  return {};
}
