// The map view of the main window: paints the visible tiles of a MapTiles pyramid at the
// level that matches the zoom, zooms around the cursor with the wheel (from an overview of
// the whole world down to 16 screen pixels per block), pans by dragging, and with keys:
// arrows pan, + and - zoom, Home fits the main land drawn (far-off specks left out), 1 shows one block per pixel. Panning
// stops before the drawn land leaves the view (a tenth of the view still shows it).
// Goes to a block and marks it. Reports the block under the cursor for the status bar.
// Draws markers over the map (map_markers.h), their text in a tooltip under the cursor.
#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "gui/map_tiles.h"

class MapMarkers;

// Screen <-> block coordinates of a view: `center` is the block position at the middle of
// a viewport of `size` logical pixels, `scale` logical pixels per block. Block (x, z)
// covers [x, x + 1) x [z, z + 1).
struct MapTransform {
  QPointF center;
  double scale = 1;
  QSizeF size;

  QPointF toScreen(const QPointF& block) const;
  QPointF toBlock(const QPointF& screen) const;
  QRectF visibleBlocks() const { return QRectF(toBlock({0, 0}), toBlock({size.width(), size.height()})); }
  // Multiplies the scale by `factor` (clamped to [minScale, maxScale]) keeping the block
  // under `screen` where it is.
  void zoomAround(const QPointF& screen, double factor, double minScale, double maxScale);
  void panBy(const QPointF& screenDelta) { center -= screenDelta / scale; }
  // Centres `blocks` and scales it to fill the viewport, with a margin.
  void fit(const QRectF& blocks);
};

class MapView : public QWidget {
  Q_OBJECT

public:
  static constexpr double kMaxScale = 16;  // screen pixels per block, zoomed fully in

  explicit MapView(MapTiles* tiles, QWidget* parent = nullptr);

  const MapTransform& transform() const { return view; }
  // The smallest scale: the whole world fits with room around it.
  double minScale() const;
  // The tile level painted at the current zoom.
  int level() const;
  // Text shown while there are no tiles.
  void setPlaceholder(const QString& text);
  // Follow the world as tiles arrive (fit after each) until the user zooms or pans.
  void setFollow(bool follow) { following = follow; }
  // The map shown; `under`, when set, is drawn beneath it (the map kept while a new render
  // arrives over it). Neither is owned; both must outlive their use here.
  void setTiles(MapTiles* shown, MapTiles* under = nullptr);
  // Markers drawn over the map (not owned; null: none). Call update() when they change.
  void setMarkers(const MapMarkers* shown);
  // How long one frame may spend reading tiles back from the disk cache. Tiles left over
  // are drawn from a coarser tile held in memory (or not at all) and read in the frames
  // that follow, so that panning over a map larger than the cache never stalls.
  void setLoadBudget(int milliseconds) { loadBudgetMs = milliseconds; }

public slots:
  void tilesChanged();  // repaint; refit while following
  void fitToWindow();
  void oneToOne();      // one block per device pixel, around the middle
  void zoomBy(double factor);  // around the middle
  void centerOn(const QPointF& block);
  // Centres the block (x, z), zoomed in to at least one block per pixel, and marks it
  // until the map changes to another one.
  void goTo(qint64 blockX, qint64 blockZ);
  void clearMark();
  // Reports the block under the cursor again: it has not moved, but the map under it or
  // what is said of it has (keys, zoom, fit, a slice).
  void reportAgain();

signals:
  void hovered(qint64 blockX, qint64 blockZ);
  void left();  // the cursor left the map, or is over no block

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;  // tooltips: the marker under the cursor

private:
  QRectF worldBlocks() const;  // the regions held
  QRectF drawnBlocks() const;  // the land drawn in them
  QRectF mainLand() const;     // what Fit shows: that land without far-off specks
  void keepInBorder();          // some of the land drawn (or the mark) stays in view
  void report(const QPointF& screen);
  void showMarkerTip(const QPointF& screen);  // the text of the marker there, else none


  bool hasMap() const;
  void paintLayer(QPainter& painter, MapTiles& layer, int level);
  // Draws the part of a held tile of a coarser level that covers `key`; false when none is held.
  bool paintStandIn(QPainter& painter, MapTiles& layer, const MapTiles::Key& key, const QRect& target,
                    const QRect& source);

  MapTiles* tiles;
  MapTiles* underlay = nullptr;
  const MapMarkers* markers = nullptr;
  MapTransform view;
  bool following = true;
  bool dragging = false;
  QPointF dragFrom;
  QPointF cursor;               // where the cursor last was over the map
  bool cursorInside = false;
  bool tipShown = false;        // the tooltip on screen is a marker's
  QString placeholder;
  std::optional<QPointF> mark;  // the block gone to, at its middle
  int loadBudgetMs = 25;
  QElapsedTimer frameClock;      // started by each paint: the disk reads' budget
  bool readThisFrame = false;    // a tile was read back from the disk in this paint
  bool loadsLeft = false;        // a paint left spilled tiles unread: another frame follows
};
