// The tiles of the map view: one 512 x 512 tile per region (level 0) and a pyramid of
// halved levels above it (a level-k tile covers 2^k x 2^k regions at one pixel per 2^k x 2^k
// blocks), updated as each region arrives. Tiles are held in memory up to a byte budget;
// beyond it the least recently used are written to the cache folder and read back when
// asked for, so memory stays bounded whatever the world's size. persist() leaves every tile
// in the folder with an index, and open() shows them again next time.
//
// Tiles are kept as the renderer gives them (RGBA8888, not premultiplied) and halved with
// the shared alpha-weighted down-sampler (image/downsample.h), so transparent land neither
// darkens nor tints its neighbours and the levels hold the very pixels of the web map's.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>

#include <QImage>
#include <QRect>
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

  // Tiles spill to `cacheFolder` (created when first needed); budget in bytes of pixels.
  explicit MapTiles(QString cacheFolder, qint64 budgetBytes = qint64(256) << 20);
  ~MapTiles();

  // Forgets every tile, in memory and in the folder, and makes `folder` the cache folder.
  void reset(const QString& folder);
  // Shows the tiles persist() left in `folder` (nothing when there is no usable index);
  // they are read lazily. False when the folder holds none.
  bool open(const QString& folder);
  // Writes every tile still only in memory to the folder and an index of all of them.
  // False when something could not be written.
  bool persist();

  // A region's pixels (RGBA, 512 x 512, non-premultiplied): replaces its tile and updates
  // the levels above.
  void addRegion(int x, int z, const QImage& rgba);

  // The tile, loaded from the folder if it was spilled; a null image when there is none.
  QImage tile(const Key& key);
  bool has(const Key& key) const { return entries.count(key) != 0; }
  // The level whose pixels are at least as fine as `blocksPerPixel` (clamped to the levels held).
  int levelFor(double blocksPerPixel) const;
  int topLevel() const { return top; }
  // The regions covered, in region coordinates (empty while there is none).
  QRect regionBounds() const { return bounds; }
  int regionCount() const { return regions; }

  // Writes the pixels `area` of `level` (level pixel (x, z) covers blocks from x * 2^level,
  // z * 2^level) as a PNG through the image writer, a row of tiles at a time. Throws Error
  // (base/error.h) naming the path when it cannot be written.
  void write(const QString& path, int level, const QRect& area);

  // The maps kept on disk, one folder each below a common root, take at most this much:
  // room for the maps of a few large worlds (a 2000-region world's tiles are about half a
  // GiB) in a folder users do not watch, next to the settings.
  static constexpr qint64 kCacheCap = qint64(1) << 30;
  // Removes whole map folders below `root` (folders holding an index that persist()
  // wrote), least recently used first (by the index's time: written by persist(), touched
  // by open()), until those left take at most `capBytes`; never `keep`, whatever its size.
  // Only the files this class writes go, then the folder if that empties it. Returns the
  // number of bytes removed.
  static qint64 trimCaches(const QString& root, qint64 capBytes, const QString& keep);

  qint64 bytesInMemory() const { return inMemory; }
  qint64 budget() const { return budgetBytes; }
  void setBudget(qint64 bytes);
  QString folder() const { return cacheFolder; }

private:
  // Drops every tile held and starts over with `folder` as the cache.
  void forget(const QString& folder);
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

  QString cacheFolder;
  qint64 budgetBytes;
  qint64 inMemory = 0;
  std::map<Key, Entry> entries;
  std::list<Key> recent;  // front: most recently used
  QRect bounds;
  int regions = 0;
  int top = 0;
};
