/*
 * Builds and serves the pyramid of map tiles: a region's pixels go in at level 0, are halved up
 * through the levels above, and come back out as tiles, as measured extents or as one large PNG.
 * Lookups and changes go through `entries`, with `recent` and `inMemory` kept in step so that
 * tiles over the budget can be written out and loaded again later. Starting or opening a map first
 * forgets the old one, then marks its generation live. The static functions work on folders alone
 * and consult that process-wide list of live generations, which a mutex guards because keeping a
 * map may run on another thread.
 */
#include "gui/map_tiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include "image/downsample.h"
#include "image/image_writer.h"

namespace {
// Each tile held in memory is charged this same amount, 512 * 512 * 4 = 1048576 bytes, which is
// why `inMemory` can be kept by adding and subtracting a constant.
constexpr qint64 kTileBytes = qint64(MapTiles::kTileSide) * MapTiles::kTileSide * 4;
const QString kIndexName = QStringLiteral("map.index");
const QString kIndexHeader = QStringLiteral("terralyn-map 1 ");  // then the generation
// Qt's PNG quality q means zlib level (100 - q) * 9 / 91: 80 is level 1, a tenth of the
// size of level 0 for map tiles at a few milliseconds each.
constexpr int kPngQuality = 80;

// A generation's name: letters and digits only, new at every call.
QString newGeneration() {
  // The counter sets apart two calls within the same millisecond. Base 36 gives lower-case letters
  // and digits, which isGenerationName accepts.
  static std::atomic<quint32> counter{0};
  return QStringLiteral("g%1%2").arg(QDateTime::currentMSecsSinceEpoch(), 0, 36).arg(counter++, 0, 36);
}

// The generations some MapTiles in this process draws into: never removed as left over.
std::mutex liveMutex;
std::set<QString> liveGenerations;  // "<folder>/<generation>"

// The folder is made absolute so that a relative and an absolute spelling of it give the same
// entry in the set.
QString liveName(const QString& folder, const QString& generation) {
  return QFileInfo(folder).absoluteFilePath() + QLatin1Char('/') + generation;
}

bool isLive(const QString& folder, const QString& generation) {
  std::lock_guard lock(liveMutex);
  return liveGenerations.count(liveName(folder, generation)) != 0;
}

void setLive(const QString& folder, const QString& generation, bool live) {
  // A MapTiles under construction comes through forget() with no folder or generation yet, so
  // there is nothing to mark.
  if (folder.isEmpty() || generation.isEmpty()) return;
  std::lock_guard lock(liveMutex);
  if (live)
    liveGenerations.insert(liveName(folder, generation));
  else
    liveGenerations.erase(liveName(folder, generation));
}

// The name becomes part of a path whose files may be deleted, and it may come from an index file.
// With dots and slashes refused, it can only be a direct subfolder of the map's folder.
bool isGenerationName(const QString& name) {
  if (name.size() < 2 || name.size() > 32 || name[0] != QLatin1Char('g')) return false;
  for (const QChar c : name)
    if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')))) return false;
  return true;
}

QString tileName(const MapTiles::Key& key) {
  return QStringLiteral("%1.%2.%3.png").arg(key.level).arg(key.x).arg(key.z);
}

// QSaveFile writes to a temporary file and renames it in commit(), so a failure at any of the
// three steps leaves no half-written tile under the final name.
bool writeTile(const QString& path, const QImage& image) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG", kPngQuality) && file.commit();
}

// The generation a map folder's index names (empty when it has no usable index).
QString indexedGeneration(const QString& folder) {
  QFile index(QDir(folder).filePath(kIndexName));
  if (!index.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  // The 15 characters of the header and a name of at most 32 fit well within 64 bytes, so a longer
  // first line is not read in full.
  const QString first = QString::fromUtf8(index.readLine(64)).trimmed();
  if (!first.startsWith(kIndexHeader)) return QString();
  const QString generation = first.mid(kIndexHeader.size());
  return isGenerationName(generation) ? generation : QString();
}

// Removes the tiles of one generation (only the files this class writes), then its folder
// if that empties it. Returns the bytes removed.
qint64 removeGeneration(const QString& folder, const QString& generation) {
  QDir dir(QDir(folder).filePath(generation));
  qint64 bytes = 0;
  for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files | QDir::NoSymLinks)) {
    bytes += file.size();
    dir.remove(file.fileName());
  }
  // rmdir fails on a folder that still holds something, so files other than these tiles keep the
  // generation's folder in place.
  QDir(folder).rmdir(generation);
  return bytes;
}

qint64 generationBytes(const QString& folder, const QString& generation) {
  qint64 bytes = 0;
  for (const QFileInfo& file : QDir(QDir(folder).filePath(generation))
                                   .entryInfoList({QStringLiteral("*.png")}, QDir::Files | QDir::NoSymLinks))
    bytes += file.size();
  return bytes;
}

QStringList generationsIn(const QString& folder) {
  QStringList found;
  for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
    if (isGenerationName(name)) found << name;
  return found;
}

// Region -3 has parent -3 >> 1 = -2 and lies in its quadrant -3 - 2 * -2 = 1. Plain division would
// give parent -1 and quadrant -1, outside the tile.
int floorShift(int value, int level) { return value >> level; }  // arithmetic shift: floor division

QImage blankTile() {
  QImage image(MapTiles::kTileSide, MapTiles::kTileSide, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  return image;
}

// Halves `child` into the quadrant (qx, qz) of `parent` with the down-sampler the web map's
// pyramid uses, so both show the same pixels. RGBA8888 lies in memory as Pixel does.
void halveInto(const QImage& child, QImage& parent, int qx, int qz) {
  const int half = MapTiles::kTileSide / 2;
  // Strides are counted in pixels here, not bytes, since `out` is a Pixel pointer. Quadrant (1, 0)
  // starts 256 pixels into the first row, quadrant (0, 1) 256 rows down.
  const std::size_t parentStride = std::size_t(parent.bytesPerLine()) / sizeof(Pixel);
  auto* out = reinterpret_cast<Pixel*>(parent.bits()) + std::size_t(qz * half) * parentStride + std::size_t(qx * half);
  // With no child the quadrant is cleared, so a parent that already had pixels there does not go
  // on showing them.
  if (child.isNull()) {
    for (int y = 0; y < half; ++y) std::fill_n(out + std::size_t(y) * parentStride, half, Pixel(0, 0, 0, 0));
    return;
  }
  halveImage(reinterpret_cast<const Pixel*>(child.constBits()), MapTiles::kTileSide, MapTiles::kTileSide,
             std::size_t(child.bytesPerLine()) / sizeof(Pixel), out, parentStride);
}
}  // namespace

MapTiles::MapTiles(QString folder, qint64 budget) : budgetBytes(budget) { startNew(folder); }

// Once unmarked, the generation can be removed as left over if no index names it.
MapTiles::~MapTiles() { setLive(cacheFolder, current, false); }

QString MapTiles::cacheRoot() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("maps"));
}

QString MapTiles::tileFolder() const { return QDir(cacheFolder).filePath(current); }

QString MapTiles::fileOf(const Key& key) const { return QDir(tileFolder()).filePath(tileName(key)); }

// Resets the object without touching the disk: tiles not yet written are lost. It leaves `current`
// empty, so the caller must set a generation and mark it live before tiles are stored.
void MapTiles::forget(const QString& folder) {
  // This must come before `current` and `cacheFolder` change, because the entry to erase is found
  // by both.
  setLive(cacheFolder, current, false);
  current.clear();
  entries.clear();
  recent.clear();
  inMemory = 0;
  bounds = QRect();
  drawn.reset();
  mainLand.reset();
  regions = 0;
  top = 0;
  cacheFolder = folder;
}

void MapTiles::startNew(const QString& folder) {
  forget(folder);
  current = newGeneration();
  setLive(cacheFolder, current, true);
}

// Lists the tiles without loading any. When the index is missing or unusable, the map gets a fresh
// generation instead, so regions added afterwards still have a place to spill to.
bool MapTiles::open(const QString& folder) {
  forget(folder);
  current = indexedGeneration(folder);
  if (current.isEmpty()) current = newGeneration();
  setLive(cacheFolder, current, true);
  QFile index(QDir(folder).filePath(kIndexName));
  if (!index.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  // Shown now: the last to go when the maps on disk are trimmed.
  index.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
  // The generation line, then one "level x z" line per tile, nothing else; anything
  // unexpected ends the list.
  QTextStream in(&index);
  in.readLine();
  int lines = 0;
  // The shift binds tighter than the comparison, so at most 4194304 tile lines are read, however
  // long the file is.
  while (!in.atEnd() && lines++ < 1 << 22) {
    const QStringList parts = in.readLine().split(' ');
    if (parts.size() != 3) break;
    bool ok[3];
    const Key key{parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2])};
    if (!ok[0] || !ok[1] || !ok[2] || key.level < 0 || key.level > kMaxLevel) break;
    // A missing file costs just that tile, whereas a malformed line ends the reading.
    if (!QFileInfo::exists(fileOf(key))) continue;
    Entry entry;
    entry.onDisk = true;
    entries[key] = entry;
    if (key.level == 0) {
      bounds = bounds.isNull() ? QRect(key.x, key.z, 1, 1) : bounds.united(QRect(key.x, key.z, 1, 1));
      ++regions;
    }
    top = std::max(top, key.level);
  }
  return regions > 0;
}

MapTiles::Snapshot MapTiles::snapshot() const {
  Snapshot taken{cacheFolder, current, {}, {}};
  taken.keys.reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    taken.keys.push_back(key);
    // An entry without an image has its file already, since spillOverBudget() drops pixels only
    // after spill() succeeds. So each key is either on disk or listed in `unwritten`.
    if (!entry.onDisk && !entry.image.isNull()) taken.unwritten.emplace_back(key, entry.image);
  }
  return taken;
}

// The order is what protects the map kept before: tiles first, then the index that names them, and
// the old generations last. A return before the commit leaves the old index in force.
bool MapTiles::keep(const Snapshot& snapshot) {
  // An empty folder would make QDir mean the working directory.
  if (snapshot.folder.isEmpty() || !isGenerationName(snapshot.generation)) return false;
  const QDir folder(snapshot.folder);
  if (!folder.mkpath(snapshot.generation)) return false;
  const QDir tiles(folder.filePath(snapshot.generation));
  for (const auto& [key, image] : snapshot.unwritten)
    if (!writeTile(tiles.filePath(tileName(key)), image)) return false;
  // Only tiles whose file is there: one that could not be spilled is not listed.
  QSaveFile index(folder.filePath(kIndexName));
  if (!index.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream out(&index);
  out << kIndexHeader << snapshot.generation << '\n';
  for (const Key& key : snapshot.keys) {
    // Returning here drops the uncommitted QSaveFile, so the index on disk stays as it was.
    if (!QFileInfo::exists(tiles.filePath(tileName(key)))) return false;
    out << key.level << ' ' << key.x << ' ' << key.z << '\n';
  }
  // The text stream has its own buffer. Without the flush, commit() could put an index in place
  // that lacks its last lines.
  out.flush();
  if (!index.commit()) return false;
  // The map kept before, unless something still shows it.
  for (const QString& other : generationsIn(snapshot.folder))
    if (other != snapshot.generation && !isLive(snapshot.folder, other)) removeGeneration(snapshot.folder, other);
  return true;
}

// keep() succeeds only when each listed tile has its file, so all entries can be marked as
// written. After a failure the flags stay as they were and the unwritten tiles are tried again
// next time.
bool MapTiles::persist() {
  const bool kept = keep(snapshot());
  if (kept)
    for (auto& entry : entries) entry.second.onDisk = true;
  return kept;
}

void MapTiles::discard(const QString& folder, const QString& generation) {
  // A generation still marked live is left alone, so the MapTiles that drew it must first move on
  // (startNew, open) or be destroyed for this to remove anything.
  if (folder.isEmpty() || !isGenerationName(generation) || indexedGeneration(folder) == generation ||
      isLive(folder, generation))
    return;
  removeGeneration(folder, generation);
  QDir().rmdir(folder);  // a folder that held only this goes too
}

// Works in two passes: the first clears leftovers and measures each map, the second drops maps
// from the oldest until the total fits. With a cap of 100 and maps of 60, 50 and 40 from oldest to
// newest, dropping the 60 brings 150 down to 90 and the loop stops.
qint64 MapTiles::trimCaches(const QString& root, qint64 capBytes, const QString& keep) {
  struct Map {
    QString path;
    QDateTime used;
    qint64 bytes = 0;
  };
  std::vector<Map> maps;
  std::optional<Map> shown;
  qint64 total = 0, removed = 0;
  // Both sides are compared as absolute paths, so `keep` may be given relative.
  const QString kept = QFileInfo(keep).absoluteFilePath();
  for (const QFileInfo& folder : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    const QString path = folder.absoluteFilePath();
    const QFileInfo index(QDir(path).filePath(kIndexName));
    const QString named = indexedGeneration(path);
    const QStringList generations = generationsIn(path);
    if (named.isEmpty() && generations.isEmpty()) continue;  // not a map this class keeps
    // A map without an index gets the earliest time, so it sorts as the least recently used. Its
    // index size then counts as 0.
    Map map{path, index.exists() ? index.lastModified() : QDateTime::fromMSecsSinceEpoch(0), index.size()};
    for (const QString& generation : generations) {
      // Tiles no index names are left over: a render given up or cut short.
      if (generation != named && !isLive(path, generation)) {
        removed += removeGeneration(path, generation);
        continue;
      }
      map.bytes += generationBytes(path, generation);
    }
    // This is reached when the remaining generations are live but have no tiles yet, or when all
    // of them were just removed. rmdir takes the folder only if it is really empty.
    if (named.isEmpty() && map.bytes == 0) {
      QDir(root).rmdir(folder.fileName());
      continue;
    }
    total += map.bytes;
    if (path == kept)
      shown = map;
    else
      maps.push_back(map);
  }
  std::sort(maps.begin(), maps.end(), [](const Map& a, const Map& b) { return a.used < b.used; });
  // The map on screen last, and only when it alone is over the cap.
  if (shown) maps.push_back(*shown);
  for (const Map& map : maps) {
    if (total <= capBytes) break;
    // The index first: a folder half cleaned is no longer taken for a map.
    QDir(map.path).remove(kIndexName);
    total -= map.bytes;
    removed += map.bytes;
    // The map on screen reads its tiles from here: they go at the next trim, as left over.
    if (map.path == kept) break;
    for (const QString& generation : generationsIn(map.path)) removeGeneration(map.path, generation);
    QDir(root).rmdir(QFileInfo(map.path).fileName());  // only when nothing else is in it
  }
  return removed;
}

// Returns whether the file holds the current pixels, writing it if needed. The image stays in
// memory; dropping it is left to the caller, which must do so only on true.
bool MapTiles::spill(const Key& key, Entry& entry) {
  if (entry.image.isNull()) return entry.onDisk;
  if (!entry.onDisk) {
    QDir().mkpath(tileFolder());
    entry.onDisk = writeTile(fileOf(key), entry.image);
  }
  return entry.onDisk;
}

// `use` is a valid iterator only while the image is held, hence the test. Erasing one list node
// leaves the iterators of the other entries valid.
void MapTiles::touch(const Key& key, Entry& entry) {
  if (!entry.image.isNull()) recent.erase(entry.use);
  recent.push_front(key);
  entry.use = recent.begin();
}

// Does not look at the budget, so callers finish their updates and then call spillOverBudget().
// Replacing a tile first takes the old one out of the list and the count, which leaves `inMemory`
// unchanged overall.
void MapTiles::store(const Key& key, QImage image) {
  Entry& entry = entries[key];
  if (!entry.image.isNull()) {
    recent.erase(entry.use);
    inMemory -= kTileBytes;
  }
  entry.image = std::move(image);
  // Any file of this tile now holds older pixels. Left true, the flag would let a spill drop the
  // new ones unwritten.
  entry.onDisk = false;
  recent.push_front(key);
  entry.use = recent.begin();
  inMemory += kTileBytes;
}

// Drops tiles from the back of `recent` until the budget holds. With a budget of 2.5 MiB and three
// tiles held, the oldest goes and 2 MiB remain. If a write fails, memory stays over budget until a
// later call succeeds.
void MapTiles::spillOverBudget() {
  // The newest tile always stays, whatever the budget.
  while (inMemory > budgetBytes && recent.size() > 1) {
    const Key key = recent.back();
    Entry& entry = entries[key];
    if (!spill(key, entry)) return;  // cannot write: keep it rather than lose it
    recent.pop_back();
    // A null image marks the entry as spilled and its `use` as no longer valid, so it goes
    // together with the removal from `recent`.
    entry.image = QImage();
    inMemory -= kTileBytes;
  }
}

void MapTiles::setBudget(qint64 bytes) {
  budgetBytes = bytes;
  spillOverBudget();
}

// A read can also write: loading a spilled tile may push others out to disk. The returned QImage
// shares its pixels by reference count, so it stays usable after the entry itself is spilled.
QImage MapTiles::tile(const Key& key) {
  auto it = entries.find(key);
  if (it == entries.end()) return QImage();
  Entry& entry = it->second;
  if (entry.image.isNull()) {
    QImage loaded(fileOf(key));
    if (loaded.size() != QSize(kTileSide, kTileSide)) return QImage();  // a damaged cache file shows nothing
    // The PNG reader may choose another pixel layout, while the halving and the alpha tests read
    // bytes in RGBA order.
    entry.image = loaded.convertToFormat(QImage::Format_RGBA8888);
    inMemory += kTileBytes;
    recent.push_front(key);
    entry.use = recent.begin();
    QImage image = entry.image;
    spillOverBudget();
    return image;
  }
  touch(key, entry);
  return entry.image;
}

// Counts as a use, so tiles fetched this way move to the front of `recent` and are spilled later.
QImage MapTiles::heldTile(const Key& key) {
  auto it = entries.find(key);
  if (it == entries.end() || it->second.image.isNull()) return QImage();
  touch(key, it->second);
  return it->second.image;
}

QRectF MapTiles::drawnWithin(const QRectF& area) {
  // An area 4096 blocks wide passes 1024 and 2048 but not 4096, so it is read at level 2, where it
  // spans two tiles.
  int level = 0;
  while (level < top && std::max(area.width(), area.height()) > 2.0 * kTileSide * double(int64_t(1) << level)) ++level;
  const double pixelBlocks = double(int64_t(1) << level), tileBlocks = kTileSide * pixelBlocks;
  std::vector<Key> keys;
  // Keys sort by level, then z, then x, so the smallest possible z and x find the first tile of
  // the level, and the loop can stop where the level changes.
  for (auto it = entries.lower_bound(Key{level, std::numeric_limits<int>::min(), std::numeric_limits<int>::min()});
       it != entries.end() && it->first.level == level; ++it) {
    const QRectF tileArea(it->first.x * tileBlocks, it->first.z * tileBlocks, tileBlocks, tileBlocks);
    if (tileArea.intersects(area)) keys.push_back(it->first);
  }
  QRectF found;
  for (const Key& key : keys) {
    const QImage image = tile(key);
    if (image.isNull()) continue;
    const double originX = key.x * tileBlocks, originZ = key.z * tileBlocks;
    // Only the pixels over `area`.
    const int px0 = std::max(0, int(std::floor((area.left() - originX) / pixelBlocks)));
    const int pz0 = std::max(0, int(std::floor((area.top() - originZ) / pixelBlocks)));
    // The right and bottom edges are exclusive. At level 1 with the origin at 0, an area ending at
    // block 1000 ends with pixel ceil(500) - 1 = 499, which covers blocks 998 and 999.
    const int px1 = std::min(kTileSide - 1, int(std::ceil((area.right() - originX) / pixelBlocks)) - 1);
    const int pz1 = std::min(kTileSide - 1, int(std::ceil((area.bottom() - originZ) / pixelBlocks)) - 1);
    // The range starts inside out, so x1 is still -1 if no pixel with alpha above 0 turns up.
    int x0 = kTileSide, x1 = -1, z0 = kTileSide, z1 = -1;
    for (int z = pz0; z <= pz1; ++z) {
      const uchar* row = image.constScanLine(z);
      for (int x = px0; x <= px1; ++x) {
        if (row[4 * x + 3] == 0) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        z0 = std::min(z0, z);
        z1 = std::max(z1, z);
      }
    }
    if (x1 < 0) continue;
    // x1 and z1 are the last drawn pixels, hence the + 1 for a width and height.
    const QRectF blocks(originX + x0 * pixelBlocks, originZ + z0 * pixelBlocks, (x1 - x0 + 1) * pixelBlocks,
                        (z1 - z0 + 1) * pixelBlocks);
    found = found.isNull() ? blocks : found.united(blocks);
  }
  return found;
}

// Groups the regions into pieces by flood fill over coarse cells, drops the small pieces, and
// unites what is really drawn in the rest. The result is cached until addRegion() or forget()
// resets it.
QRectF MapTiles::mainLandBlocks() {
  if (mainLand) return *mainLand;
  // Regions in cells of 4 x 4; cells side by side (corners too) are one piece of land, so
  // gaps of up to a few empty regions join, and a region far off stands alone.
  constexpr int kCellShift = 2, kCell = 1 << kCellShift;
  std::map<std::pair<int, int>, int> regionsIn;  // cell -> regions held
  // Level 0 sorts first in `entries`, so the loop ends at the first tile of a higher level.
  for (auto it = entries.begin(); it != entries.end() && it->first.level == 0; ++it)
    ++regionsIn[{floorShift(it->first.x, kCellShift), floorShift(it->first.z, kCellShift)}];
  std::map<std::pair<int, int>, int> cells;  // cell -> its place in `order`
  std::vector<std::pair<int, int>> order;
  for (const auto& cell : regionsIn) {
    cells[cell.first] = int(order.size());
    order.push_back(cell.first);
  }
  std::vector<int> pieceOf(order.size(), -1);  // per cell: its piece of land
  std::vector<int> pieceRegions;
  std::vector<QRect> pieceBounds;  // in regions
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (pieceOf[start] >= 0) continue;
    const int piece = int(pieceRegions.size());
    pieceRegions.push_back(0);
    pieceBounds.push_back(QRect());
    std::vector<std::size_t> stack{start};
    // A cell is marked when it is pushed, not when it is popped, so it enters the stack once and
    // its regions are counted once.
    pieceOf[start] = piece;
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      const auto [cx, cz] = order[at];
      pieceRegions[std::size_t(piece)] += regionsIn[order[at]];
      const QRect cellRegions(cx * kCell, cz * kCell, kCell, kCell);
      pieceBounds[std::size_t(piece)] = pieceBounds[std::size_t(piece)].isNull()
                                            ? cellRegions
                                            : pieceBounds[std::size_t(piece)].united(cellRegions);
      // Regions at x = 0 and 7 fall in cells 0 and 1 and join, while those at 3 and 8 fall in
      // cells 0 and 2 and stay apart. Up to three empty regions in a row are bridged wherever they
      // lie; from four to six it depends on the cell borders.
      for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx) {
          const auto next = cells.find({cx + dx, cz + dz});
          if (next == cells.end() || pieceOf[std::size_t(next->second)] >= 0) continue;
          pieceOf[std::size_t(next->second)] = piece;
          stack.push_back(std::size_t(next->second));
        }
    }
  }
  const int largest = pieceRegions.empty() ? 0 : *std::max_element(pieceRegions.begin(), pieceRegions.end());
  QRectF land;
  for (std::size_t piece = 0; piece < pieceRegions.size(); ++piece) {
    // With a largest piece of 10 regions, one of 5 stays (10 < 10 is false) and one of 4 is left
    // out.
    if (2 * pieceRegions[piece] < largest) continue;
    const QRect& r = pieceBounds[piece];
    // The piece's bounds are whole cells of regions, 512 blocks each, so they may include empty
    // ground. drawnWithin() shrinks them to the pixels drawn.
    const QRectF drawnThere = drawnWithin(QRectF(r.x() * 512.0, r.y() * 512.0, r.width() * 512.0, r.height() * 512.0));
    if (!drawnThere.isNull()) land = land.isNull() ? drawnThere : land.united(drawnThere);
  }
  // If the chosen pieces show no drawn pixel, the extent of the whole map is used instead.
  if (land.isNull()) land = drawnBlocks();
  mainLand = land;
  return land;
}

// Scans the tiles of the top level alone, so the cost does not grow with the number of regions
// below. An empty result is cached as well.
QRectF MapTiles::drawnBlocks() {
  if (drawn) return *drawn;
  std::vector<Key> tops;
  for (const auto& entry : entries)
    if (entry.first.level == top) tops.push_back(entry.first);
  const double pixelBlocks = double(int64_t(1) << top);
  QRectF found;
  for (const Key& key : tops) {
    const QImage image = tile(key);
    if (image.isNull()) continue;
    int x0 = kTileSide, x1 = -1, z0 = kTileSide, z1 = -1;
    for (int z = 0; z < image.height(); ++z) {
      const uchar* row = image.constScanLine(z);
      for (int x = 0; x < image.width(); ++x) {
        if (row[4 * x + 3] == 0) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        z0 = std::min(z0, z);
        z1 = std::max(z1, z);
      }
    }
    if (x1 < 0) continue;
    const double originX = double(key.x) * kTileSide * pixelBlocks, originZ = double(key.z) * kTileSide * pixelBlocks;
    const QRectF blocks(originX + x0 * pixelBlocks, originZ + z0 * pixelBlocks, (x1 - x0 + 1) * pixelBlocks,
                        (z1 - z0 + 1) * pixelBlocks);
    found = found.isNull() ? blocks : found.united(blocks);
  }
  drawn = found;
  return found;
}

int MapTiles::levelFor(double blocksPerPixel) const {
  // Written as a negation so that NaN also ends up at level 0.
  if (!(blocksPerPixel > 1)) return 0;
  // Rounding down picks the finer level: 5 blocks per pixel gives log2 of about 2.3, so level 2
  // with 4 blocks per pixel.
  return std::clamp(int(std::floor(std::log2(blocksPerPixel))), 0, top);
}

void MapTiles::addRegion(int x, int z, const QImage& rgba) {
  const Key key{0, x, z};
  if (!entries.count(key)) ++regions;
  QImage image = rgba.convertToFormat(QImage::Format_RGBA8888);
  if (image.size() != QSize(kTileSide, kTileSide)) return;
  store(key, std::move(image));
  drawn.reset();
  mainLand.reset();
  bounds = bounds.isNull() ? QRect(x, z, 1, 1) : bounds.united(QRect(x, z, 1, 1));
  // Enough levels that the top one shows the whole world in about one tile.
  const int side = std::max(bounds.width(), bounds.height());
  int wanted = 0;
  while ((1 << wanted) < side && wanted < kMaxLevel) ++wanted;
  wanted = std::min(kMaxLevel, wanted + 1);
  if (wanted > top) {
    // New levels start from every tile of the level below.
    for (int level = top + 1; level <= wanted; ++level) {
      std::vector<Key> below;
      for (const auto& entry : entries)
        if (entry.first.level == level - 1) below.push_back(entry.first);
      for (const Key& child : below) {
        const Key parent{level, floorShift(child.x, 1), floorShift(child.z, 1)};
        QImage target = has(parent) ? tile(parent) : blankTile();
        target.detach();
        halveInto(tile(child), target, child.x - 2 * parent.x, child.z - 2 * parent.z);
        store(parent, std::move(target));
      }
    }
    top = wanted;
  }
  // Still needed when no level was added: the tiles above this region hold its old pixels, or
  // none.
  updateParents(x, z);
  spillOverBudget();
}

// Refreshes one tile per level, from the bottom up, as each step reads the child stored by the
// step before. Region (5, -3) goes into quadrant (1, 1) of tile (2, -2) at level 1, and that tile
// into quadrant (0, 0) of (1, -1) at level 2. The other quadrants keep their pixels.
void MapTiles::updateParents(int x, int z) {
  for (int level = 1; level <= top; ++level) {
    const Key child{level - 1, floorShift(x, level - 1), floorShift(z, level - 1)};
    const Key parent{level, floorShift(x, level), floorShift(z, level)};
    QImage target = has(parent) ? tile(parent) : blankTile();
    // Detach from the copy `entries` holds before writing, then store the result back.
    target.detach();
    halveInto(tile(child), target, child.x - 2 * parent.x, child.z - 2 * parent.z);
    store(parent, std::move(target));
  }
}

void MapTiles::write(const QString& path, int level, const QRect& area) {
  const int side = kTileSide;
  // Rounds towards minus infinity: -1 and -512 give tile -1, and -513 gives -2. Plain division
  // would put -1 in tile 0.
  auto floorDiv = [side](int64_t v) { return v >= 0 ? v / side : -((-v + side - 1) / side); };
  std::vector<QImage> row;  // the tiles of the current tile row, left to right
  // No real tile row has this index, so the first row requested loads its tiles.
  int64_t rowIndex = std::numeric_limits<int64_t>::min();
  const int64_t tx0 = floorDiv(area.left()), tx1 = floorDiv(int64_t(area.left()) + area.width() - 1);
  ImageWriter(uint32_t(area.width()), uint32_t(area.height()))
      .write(path.toStdString(), [&](uint32_t r) {
        const int64_t z = int64_t(area.top()) + r;
        const int64_t tz = floorDiv(z);
        if (tz != rowIndex) {
          rowIndex = tz;
          row.clear();
          // These copies hold their pixels while the row is in use, even if the map spills the
          // tiles meanwhile, so a very wide area can take more memory than the budget.
          for (int64_t tx = tx0; tx <= tx1; ++tx) row.push_back(tile({level, int(tx), int(tz)}));
        }
        PixelRow pixels(std::size_t(area.width()), Pixel(0, 0, 0, 0));
        // For z = -3 the tile row is -1 and the line is -3 + 512 = 509.
        const int line = int(z - tz * side);
        for (int i = 0; i < area.width(); ++i) {
          const int64_t x = int64_t(area.left()) + i;
          const QImage& image = row[std::size_t(floorDiv(x) - tx0)];
          // Pixels with no tile behind them stay fully transparent.
          if (image.isNull()) continue;
          pixels[std::size_t(i)] = reinterpret_cast<const Pixel*>(image.constScanLine(line))[x - floorDiv(x) * side];
        }
        return pixels;
      });
}
