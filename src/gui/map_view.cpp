/*
 * Turns block positions into pixels and back, and paints a map of tiles with markers and a ring
 * over it. One MapTransform holds the middle and the scale; input handlers and slots change it,
 * and painting, hovering and tooltips read it. Moves by wheel, drag or key go through
 * keepInBorder, which needs the new scale and centre already set, and then report the block under
 * the cursor before asking for a repaint. While `following` is set, new tiles and resizes refit
 * the view; moving or zooming by hand clears it. A paint that runs out of time for disk reads
 * schedules the next one itself.
 */
#include "gui/map_view.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include "gui/map_markers.h"
#include "gui/map_tiles.h"

namespace {
constexpr double kWheelStep = 1.25;  // zoom factor per wheel notch (120 units)
constexpr double kKeyPan = 64;       // logical pixels per arrow key press
}  // namespace

// With centre (100, 50), scale 2 and a viewport of 800 x 600, block (110, 50) lands at (10 * 2 +
// 400, 0 + 300) = (420, 300).
QPointF MapTransform::toScreen(const QPointF& block) const {
  return (block - center) * scale + QPointF(size.width() / 2, size.height() / 2);
}

// The exact inverse of toScreen, so the scale must not be zero.
QPointF MapTransform::toBlock(const QPointF& screen) const {
  return (screen - QPointF(size.width() / 2, size.height() / 2)) / scale + center;
}

void MapTransform::zoomAround(const QPointF& screen, double factor, double minScale, double maxScale) {
  // The anchor must be taken before the scale changes. At centre (0, 0), scale 1 and 800 x 600,
  // the point (600, 300) is block (200, 0); doubling the scale gives centre x = 200 - 200 / 2 =
  // 100, which puts that block at 600 again.
  const QPointF anchor = toBlock(screen);
  // std::clamp is undefined when its lower bound exceeds the upper one, hence the inner max.
  scale = std::clamp(scale * factor, minScale, std::max(minScale, maxScale));
  center = anchor - (screen - QPointF(size.width() / 2, size.height() / 2)) / scale;
}

void MapTransform::fit(const QRectF& blocks) {
  // Empty land or an empty viewport leaves the old centre and scale, and keeps zero out of the
  // divisions below.
  if (blocks.isEmpty() || size.isEmpty()) return;
  center = blocks.center();
  // The tighter side decides: 1000 x 500 blocks in 800 x 600 pixels give min(0.8, 1.2) * 0.95 =
  // 0.76.
  scale = 0.95 * std::min(size.width() / blocks.width(), size.height() / blocks.height());
}

MapView::MapView(MapTiles* tiles, QWidget* parent) : QWidget(parent), tiles(tiles) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves arrive only while a button is held, and neither hovered() nor the
  // marker tips would follow a free cursor.
  setMouseTracking(true);
  // Qt then skips erasing the background, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 200);
  setCursor(Qt::OpenHandCursor);
  view.size = size();
}

void MapView::setTiles(MapTiles* shown, MapTiles* under) {
  tiles = shown;
  underlay = under;
  tilesChanged();
}

void MapView::setMarkers(const MapMarkers* shown) {
  markers = shown;
  update();
}

bool MapView::hasMap() const { return tiles->regionCount() > 0 || (underlay && underlay->regionCount() > 0); }

QRectF MapView::worldBlocks() const {
  QRect regions = tiles->regionBounds();
  if (underlay && !underlay->regionBounds().isNull())
    regions = regions.isNull() ? underlay->regionBounds() : regions.united(underlay->regionBounds());
  if (regions.isNull()) return QRectF();
  // A region is 512 blocks on a side: regions (-1, -1) to (0, 0) become a square from -512 to 512
  // on both axes.
  return QRectF(regions.x() * 512.0, regions.y() * 512.0, regions.width() * 512.0, regions.height() * 512.0);
}

QRectF MapView::drawnBlocks() const {
  QRectF drawn = tiles->drawnBlocks();
  if (underlay) {
    const QRectF under = underlay->drawnBlocks();
    if (!under.isNull()) drawn = drawn.isNull() ? under : drawn.united(under);
  }
  return drawn;
}

QRectF MapView::mainLand() const {
  QRectF land = tiles->mainLandBlocks();
  if (underlay) {
    const QRectF under = underlay->mainLandBlocks();
    if (!under.isNull()) land = land.isNull() ? under : land.united(under);
  }
  return land;
}

void MapView::keepInBorder() {
  QRectF border = drawnBlocks();
  if (mark) border = border.isNull() ? QRectF(*mark, QSizeF(0, 0)) : border.united(QRectF(*mark, QSizeF(0, 0)));
  // With no land drawn there is nothing to hold on to, and the centre stays as it was set.
  if (border.isNull()) return;
  // The land may leave the middle but not the view: a tenth of it still shows land.
  const double marginX = 0.4 * view.size.width() / view.scale, marginZ = 0.4 * view.size.height() / view.scale;
  // At scale 2 a view 1000 pixels wide has a margin of 0.4 * 1000 / 2 = 200 blocks, or 400 pixels.
  // The centre can go that far past the land's edge, which leaves 100 of the 500 pixels on that
  // side showing land.
  border.adjust(-marginX, -marginZ, marginX, marginZ);
  view.center.setX(std::clamp(view.center.x(), border.left(), border.right()));
  view.center.setY(std::clamp(view.center.y(), border.top(), border.bottom()));
}

double MapView::minScale() const {
  const QRectF world = worldBlocks();
  // A fallback while there is no world to measure, so that callers still get a positive lower
  // limit.
  if (world.isEmpty() || size().isEmpty()) return 1.0 / 64;
  // A quarter of the fitted scale: room to see the world small, not endless empty space.
  return std::min(kMaxScale, 0.25 * std::min(width() / world.width(), height() / world.height()));
}

int MapView::level() const {
  // The argument is blocks per device pixel: scale 0.25 on a display of ratio 2 gives 1 / 0.5 = 2.
  // Both layers are painted at one level, the coarser of the two choices.
  const int shown = tiles->levelFor(1.0 / (view.scale * devicePixelRatioF()));
  return underlay ? std::max(shown, underlay->levelFor(1.0 / (view.scale * devicePixelRatioF()))) : shown;
}

void MapView::setPlaceholder(const QString& text) {
  placeholder = text;
  update();
}

void MapView::tilesChanged() {
  if (following) {
    view.fit(mainLand());
    // fit() knows no zoom limits, so a tiny or very wide land could leave the scale outside them.
    view.scale = std::clamp(view.scale, minScale(), kMaxScale);
    reportAgain();
  }
  update();
}

// Leaves `following` as it is: a view the user has moved is fitted once and does not start
// tracking new tiles again.
void MapView::fitToWindow() {
  view.fit(mainLand());
  view.scale = std::clamp(view.scale, minScale(), kMaxScale);
  reportAgain();
  update();
}

void MapView::oneToOne() {
  following = false;
  // The scale counts logical pixels, so a display of ratio 2 needs 0.5 to give each block one
  // device pixel.
  view.scale = 1.0 / devicePixelRatioF();
  reportAgain();
  update();
}

void MapView::zoomBy(double factor) {
  following = false;
  view.zoomAround(QPointF(width() / 2.0, height() / 2.0), factor, minScale(), kMaxScale);
  keepInBorder();
  reportAgain();
  update();
}

void MapView::centerOn(const QPointF& block) {
  following = false;
  view.center = block;
  keepInBorder();
  reportAgain();
  update();
}

void MapView::goTo(qint64 blockX, qint64 blockZ) {
  mark = QPointF(double(blockX) + 0.5, double(blockZ) + 0.5);
  // Only ever raises a scale below 1: 0.2 becomes 1, while 4 stays 4.
  view.scale = std::clamp(std::max(view.scale, 1.0), minScale(), kMaxScale);
  centerOn(*mark);
}

void MapView::clearMark() {
  mark.reset();
  update();
}

void MapView::reportAgain() {
  // Once the cursor has left, the stored position is stale and must not bring a block back into
  // the report.
  if (cursorInside) report(cursor);
}

void MapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x2b, 0x2b, 0x2b));
  if (!hasMap()) {
    painter.setPen(QColor(0xc8, 0xc8, 0xc8));
    painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, placeholder);
    return;
  }
  const int k = level();
  // The clock and both flags are reset once per paint, not per layer, so the underlay and the map
  // share one reading budget.
  frameClock.start();
  loadsLeft = readThisFrame = false;
  if (underlay) paintLayer(painter, *underlay, k);
  paintLayer(painter, *tiles, k);
  if (markers) markers->paint(painter, view);
  if (mark) {
    // A ring around the block gone to, light on dark so that it shows on any land.
    const QPointF at = view.toScreen(*mark);
    // Up close the radius equals a block's width, so the ring encloses the block; zoomed out it
    // stays at 6 pixels to remain visible.
    const double radius = std::max(6.0, view.scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 200), 4));
    painter.drawEllipse(at, radius, radius);
    painter.setPen(QPen(QColor(255, 64, 64), 2));
    painter.drawEllipse(at, radius, radius);
  }
  // The repaint goes through the event loop, so waiting input can be handled between frames.
  if (loadsLeft) QTimer::singleShot(0, this, qOverload<>(&QWidget::update));
}

void MapView::paintLayer(QPainter& painter, MapTiles& layer, int k) {
  const double blocksPerTile = double(MapTiles::kTileSide) * double(int64_t(1) << k);
  const QRectF visible = view.visibleBlocks();
  // Floor, not truncation: with the left edge at block -10 the first tile is -1, which a plain
  // cast would turn into 0.
  const int64_t tx0 = int64_t(std::floor(visible.left() / blocksPerTile));
  const int64_t tx1 = int64_t(std::floor(visible.right() / blocksPerTile));
  const int64_t tz0 = int64_t(std::floor(visible.top() / blocksPerTile));
  const int64_t tz1 = int64_t(std::floor(visible.bottom() / blocksPerTile));
  // Zoomed out past the top level the tiles shrink; the clamp on the scale keeps their
  // number small, and this guard keeps a bad state from looping for long.
  if ((tx1 - tx0 + 1) * (tz1 - tz0 + 1) > 4096) return;
  const double pixelBlocks = blocksPerTile / MapTiles::kTileSide;
  // Smooths only when tile pixels shrink: at level 1 and scale 0.3 one covers 0.6 screen pixels.
  // Enlarged tiles keep hard block edges.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, view.scale * pixelBlocks < 1);
  for (int64_t tz = tz0; tz <= tz1; ++tz) {
    for (int64_t tx = tx0; tx <= tx1; ++tx) {
      const MapTiles::Key key{k, int(tx), int(tz)};
      // Nothing is painted for an absent tile, so the underlay or the background shows through.
      if (!layer.has(key)) continue;
      // Only the part of the tile on screen, in whole tile pixels, with edges rounded the
      // same way for neighbours so that no seam shows.
      const double originX = tx * blocksPerTile, originZ = tz * blocksPerTile;
      // Floor at the near edge and ceil at the far one keep pixels that are only partly visible:
      // an offset of 7 blocks at 2 blocks per pixel is 3.5, so drawing starts at pixel 3.
      const int sx0 = std::max(0, int(std::floor((visible.left() - originX) / pixelBlocks)));
      const int sz0 = std::max(0, int(std::floor((visible.top() - originZ) / pixelBlocks)));
      const int sx1 = std::min(MapTiles::kTileSide, int(std::ceil((visible.right() - originX) / pixelBlocks)));
      const int sz1 = std::min(MapTiles::kTileSide, int(std::ceil((visible.bottom() - originZ) / pixelBlocks)));
      // Happens when the view ends exactly on a tile border: the loop still includes the next
      // tile, but none of it is visible.
      if (sx1 <= sx0 || sz1 <= sz0) continue;
      const QPointF a = view.toScreen({originX + sx0 * pixelBlocks, originZ + sz0 * pixelBlocks});
      const QPointF b = view.toScreen({originX + sx1 * pixelBlocks, originZ + sz1 * pixelBlocks});
      // QRect includes both corners, hence the - 1. A shared edge at 300.4 rounds to 300 for both
      // tiles: one ends at pixel 299, the other starts at 300.
      const QRect target(QPoint(int(std::lround(a.x())), int(std::lround(a.y()))),
                         QPoint(int(std::lround(b.x())) - 1, int(std::lround(b.y())) - 1));
      const QRect source(sx0, sz0, sx1 - sx0, sz1 - sz0);
      QImage image = layer.heldTile(key);
      if (image.isNull()) {
        // A spilled tile is read back while the frame's budget lasts (the first always, so
        // that every frame makes headway); the others wait for the next frame.
        if (readThisFrame && frameClock.elapsed() >= loadBudgetMs) {
          loadsLeft = true;
          paintStandIn(painter, layer, key, target, source);
          continue;
        }
        readThisFrame = true;
        image = layer.tile(key);
        if (image.isNull()) continue;  // a damaged cache file shows nothing
      }
      painter.drawImage(target, image, source);
    }
  }
}

// Tries the nearest coarser level first, for the sharpest substitute, and uses only tiles in
// memory, so it costs no disk read.
bool MapView::paintStandIn(QPainter& painter, MapTiles& layer, const MapTiles::Key& key, const QRect& target,
                           const QRect& source) {
  for (int up = 1; key.level + up <= layer.topLevel(); ++up) {
    // The shift rounds down for negative tiles too: x = -3 one level up is parent -2, whose
    // children are -4 and -3, so this child is the second one.
    const MapTiles::Key parent{key.level + up, key.x >> up, key.z >> up};
    const QImage image = layer.heldTile(parent);
    if (image.isNull()) continue;
    // The child's pixels are 2^up times smaller in the parent; its corner sits at the
    // child's offset within the parent.
    const double shrink = double(1 << up);
    const double left = (key.x - (parent.x << up)) * MapTiles::kTileSide / shrink;
    const double top = (key.z - (parent.z << up)) * MapTiles::kTileSide / shrink;
    const QRectF from(left + source.x() / shrink, top + source.y() / shrink, source.width() / shrink,
                      source.height() / shrink);
    painter.drawImage(QRectF(target), image, from);
    return true;
  }
  return false;
}

void MapView::resizeEvent(QResizeEvent*) {
  // Must come before the fit, which scales to this size. Without following, the same block stays
  // in the middle.
  view.size = size();
  if (following) view.fit(mainLand());
}

void MapView::wheelEvent(QWheelEvent* event) {
  following = false;
  const double notches = event->angleDelta().y() / 120.0;
  // Fractions of a notch work too: 60 units give 1.25^0.5, about 1.12, and a full notch back gives
  // 0.8.
  view.zoomAround(event->position(), std::pow(kWheelStep, notches), minScale(), kMaxScale);
  keepInBorder();
  report(event->position());
  update();
  event->accept();
}

void MapView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging = true;
  dragFrom = event->localPos();
  setCursor(Qt::ClosedHandCursor);
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
  if (dragging) {
    following = false;
    view.panBy(event->localPos() - dragFrom);
    keepInBorder();
    // Moved on even when the border held the view, so dragging back takes effect at once instead
    // of first undoing the excess.
    dragFrom = event->localPos();
    update();
  } else {
    showMarkerTip(event->localPos());
  }
  report(event->localPos());
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging = false;
  setCursor(Qt::OpenHandCursor);
}

void MapView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // panBy moves the map, so the left arrow pushes it right: at scale 2 the centre goes 64 / 2 =
    // 32 blocks to the left.
    case Qt::Key_Left: following = false; view.panBy({kKeyPan, 0}); break;
    case Qt::Key_Right: following = false; view.panBy({-kKeyPan, 0}); break;
    case Qt::Key_Up: following = false; view.panBy({0, kKeyPan}); break;
    case Qt::Key_Down: following = false; view.panBy({0, -kKeyPan}); break;
    // The zoom and fit keys return early because their slots report and repaint on their own.
    case Qt::Key_Plus: case Qt::Key_Equal: zoomBy(kWheelStep); return;
    case Qt::Key_Minus: zoomBy(1 / kWheelStep); return;
    case Qt::Key_Home: fitToWindow(); return;
    case Qt::Key_1: oneToOne(); return;
    default: return QWidget::keyPressEvent(event);
  }
  keepInBorder();
  reportAgain();
  update();
}

void MapView::leaveEvent(QEvent*) {
  cursorInside = false;
  if (tipShown) QToolTip::hideText();
  tipShown = false;
  emit left();
}

bool MapView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    showMarkerTip(static_cast<QHelpEvent*>(event)->pos());
    return true;
  }
  return QWidget::event(event);
}

void MapView::showMarkerTip(const QPointF& screen) {
  const MapMarkers::Hit hit = markers && hasMap() ? markers->at(view, screen) : MapMarkers::Hit{};
  if (!hit.marker) {
    // Hides only a tip that this view put up; `tipShown` keeps it from closing another widget's.
    if (QToolTip::isVisible() && tipShown) QToolTip::hideText();
    tipShown = false;
    return;
  }
  QString text = markerLabel(*hit.marker);
  if (hit.sharing > 0) text += '\n' + tr("and %1 more here: zoom in to see them").arg(hit.sharing);
  // Plain text: a sign's words are the world's, never markup.
  QToolTip::showText(mapToGlobal(screen.toPoint()), text.toHtmlEscaped().replace('\n', QStringLiteral("<br>")), this);
  tipShown = true;
}

void MapView::report(const QPointF& screen) {
  // Stored even without a map, so that reportAgain can name the block once tiles have arrived.
  cursor = screen;
  cursorInside = true;
  if (!hasMap()) return emit left();
  const QPointF block = view.toBlock(screen);
  // Floor gives the block that contains the point: -0.3 lies in block -1, not 0.
  emit hovered(qint64(std::floor(block.x())), qint64(std::floor(block.y())));
}
