// The tiles of the map view: one 512 x 512 tile per region (level 0) and a pyramid of
// halved levels above it (a level-k tile covers 2^k x 2^k regions at one pixel per 2^k x 2^k
// blocks), updated as each region arrives. Tiles are held in memory up to a byte budget;
// beyond it the least recently used are written to the map's folder and read back when
// asked for, so memory stays bounded whatever the world's size.
//
// On disk a map is one folder: "map.index" names the generation shown and lists its tiles,
// which lie in the subfolder of that generation as PNG files ("<level>.<x>.<z>.png"). A new
// render writes into a generation of its own (startNew), so the map kept before stays whole
// until the new one is kept in its place (keep); a render that is given up leaves it as it
// was (discard). keep() works on a snapshot and may run on any thread.
//
// Tiles are kept as the renderer gives them (RGBA8888, not premultiplied) and halved with
// the shared alpha-weighted down-sampler (image/downsample.h), so transparent land neither
// darkens nor tints its neighbours and the levels hold the very pixels of the web map's.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

class MapTiles {
public:
  static constexpr int kTileSide = 512;
  static constexpr int kMaxLevel = 12;  // one tile holds 4096 x 4096 regions

  struct Key {
    int level = 0, x = 0, z = 0;  // z-major order, so that a level's tiles sort by row
    bool operator<(const Key& o) const {
      return level != o.level ? level < o.level : z != o.z ? z < o.z : x < o.x;
    }
  };

  // A new map of `folder` (see startNew); budget in bytes of pixels.
  explicit MapTiles(QString folder, qint64 budgetBytes = qint64(256) << 20);
  ~MapTiles();

  // Forgets every tile held and starts a new map of `folder` in a generation of its own:
  // tiles spill there (created when first needed); the map kept in the folder is untouched.
  void startNew(const QString& folder);
  // Shows the map kept in `folder` (nothing when there is no usable index); its tiles are
  // read lazily. False when the folder holds none.
  bool open(const QString& folder);

  // What keep() needs, taken on the thread that owns the tiles: the tiles not yet on disk
  // share their pixels with the map (QImage copies on write), so taking it is cheap.
  struct Snapshot {
    QString folder, generation;
    std::vector<Key> keys;                           // every tile of the map
    std::vector<std::pair<Key, QImage>> unwritten;   // those whose file is not written yet
  };
  Snapshot snapshot() const;
  // Writes the snapshot's unwritten tiles into its generation, then the index naming that
  // generation (atomically: until then the map kept before is the one shown next time),
  // then removes the folder's other generations that no MapTiles of this process uses. Any thread. False when something could not
  // be written; the map kept before then stays.
  static bool keep(const Snapshot& snapshot);
  // keep(snapshot()), here and now.
  bool persist();
  // Removes a generation that will not be kept (a render given up), unless the index names it.
  static void discard(const QString& folder, const QString& generation);
  QString generation() const { return current; }

  // A region's pixels (RGBA, 512 x 512, non-premultiplied): replaces its tile and updates
  // the levels above.
  void addRegion(int x, int z, const QImage& rgba);

  // The tile, loaded from the folder if it was spilled; a null image when there is none.
  QImage tile(const Key& key);
  bool has(const Key& key) const { return entries.count(key) != 0; }
  // The tile if it is held in memory (null when spilled or absent): never reads the disk.
  QImage heldTile(const Key& key);
  // The level whose pixels are at least as fine as `blocksPerPixel` (clamped to the levels held).
  int levelFor(double blocksPerPixel) const;
  int topLevel() const { return top; }
  // The regions covered, in region coordinates (empty while there is none).
  QRect regionBounds() const { return bounds; }
  int regionCount() const { return regions; }
  // The blocks with something drawn (empty while there is none), read from the top level:
  // exact to 2^topLevel() blocks, which is a few pixels of a view that shows them all.
  QRectF drawnBlocks();
  // The blocks drawn in the main land: regions lie in one piece of land when at most a few
  // regions of nothing part them; pieces with less than half the regions of the largest are
  // left out (a far-off outpost, a region once flown to), the others all kept. Exact to the
  // level at which that land spans about two tiles. Empty while there is no region.
  QRectF mainLandBlocks();

  // Writes the pixels `area` of `level` (level pixel (x, z) covers blocks from x * 2^level,
  // z * 2^level) as a PNG through the image writer, a row of tiles at a time. Throws Error
  // (base/error.h) naming the path when it cannot be written.
  void write(const QString& path, int level, const QRect& area);

  // Where the maps are kept: "maps" in the user's cache folder (QStandardPaths::CacheLocation,
  // ~/.cache/<organisation>/<program> on Linux), which holds nothing a user must keep.
  static QString cacheRoot();
  // The maps below cacheRoot() take at most this much once trimmed. Tiles are stored as
  // PNG at zlib level 1: about 50 KB a region of land (a megabyte raw), so the cap holds
  // the maps of several thousand regions.
  static constexpr qint64 kCacheCap = qint64(256) << 20;
  // Brings the maps below `root` (folders holding a map.index) to at most `capBytes`: first
  // the generations no index names and no MapTiles of this process uses (renders given up,
  // or cut short by a crash), then whole maps, least recently used first (by the index's
  // time: written by keep(), touched by open()). `keep` (the map on screen) comes last, only
  // when it alone is over the cap, and then loses its index only (it is not kept for next
  // time; its tiles go at a later trim, once another map is on screen). Only the files this
  // class writes go, then each folder that empties. Returns the number of bytes counted
  // off (removed, or no longer kept).
  static qint64 trimCaches(const QString& root, qint64 capBytes, const QString& keep);

  qint64 bytesInMemory() const { return inMemory; }
  qint64 budget() const { return budgetBytes; }
  void setBudget(qint64 bytes);
  QString folder() const { return cacheFolder; }

private:
  // Drops every tile held and starts over with `folder` as the map's folder.
  void forget(const QString& folder);
  QString tileFolder() const;
  struct Entry {
    QImage image;  // null while spilled
    bool onDisk = false;  // the file in the folder holds the current pixels
    std::list<Key>::iterator use;  // place in `recent` while in memory
  };
  QString fileOf(const Key& key) const;
  void store(const Key& key, QImage image);
  void touch(const Key& key, Entry& entry);
  void spillOverBudget();
  bool spill(const Key& key, Entry& entry);
  void updateParents(int x, int z);
  // The blocks drawn inside `area`, read at the finest level at which it spans two tiles.
  QRectF drawnWithin(const QRectF& area);

  QString cacheFolder;
  QString current;  // the generation: the subfolder of cacheFolder the tiles are in
  qint64 budgetBytes;
  qint64 inMemory = 0;
  std::map<Key, Entry> entries;
  std::list<Key> recent;  // front: most recently used
  QRect bounds;
  std::optional<QRectF> drawn;  // drawnBlocks(), until a region arrives
  std::optional<QRectF> mainLand;  // mainLandBlocks(), likewise
  int regions = 0;
  int top = 0;
};
