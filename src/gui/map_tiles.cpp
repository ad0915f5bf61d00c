#include "gui/map_tiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include "image/downsample.h"
#include "image/image_writer.h"

namespace {
constexpr qint64 kTileBytes = qint64(MapTiles::kTileSide) * MapTiles::kTileSide * 4;
const QString kIndexName = QStringLiteral("tiles.index");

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
  const std::size_t parentStride = std::size_t(parent.bytesPerLine()) / sizeof(Pixel);
  auto* out = reinterpret_cast<Pixel*>(parent.bits()) + std::size_t(qz * half) * parentStride + std::size_t(qx * half);
  if (child.isNull()) {
    for (int y = 0; y < half; ++y) std::fill_n(out + std::size_t(y) * parentStride, half, Pixel(0, 0, 0, 0));
    return;
  }
  halveImage(reinterpret_cast<const Pixel*>(child.constBits()), MapTiles::kTileSide, MapTiles::kTileSide,
             std::size_t(child.bytesPerLine()) / sizeof(Pixel), out, parentStride);
}
}  // namespace

MapTiles::MapTiles(QString folder, qint64 budget) : cacheFolder(std::move(folder)), budgetBytes(budget) {}

MapTiles::~MapTiles() = default;

QString MapTiles::fileOf(const Key& key) const {
  return QDir(cacheFolder).filePath(QStringLiteral("%1.%2.%3.png").arg(key.level).arg(key.x).arg(key.z));
}

void MapTiles::forget(const QString& folder) {
  entries.clear();
  recent.clear();
  inMemory = 0;
  bounds = QRect();
  regions = 0;
  top = 0;
  cacheFolder = folder;
}

void MapTiles::reset(const QString& folder) {
  forget(folder);
  // Only the files this class writes: the folder may be one a user pointed somewhere odd.
  QDir dir(cacheFolder);
  if (dir.exists()) {
    for (const QString& name : dir.entryList({QStringLiteral("*.png"), kIndexName}, QDir::Files)) dir.remove(name);
  }
}

bool MapTiles::open(const QString& folder) {
  forget(folder);
  QFile index(QDir(folder).filePath(kIndexName));
  if (!index.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  // Shown now: the last to go when the maps on disk are trimmed.
  index.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
  // One "level x z" line per tile, nothing else; anything unexpected ends the list.
  QTextStream in(&index);
  int lines = 0;
  while (!in.atEnd() && lines++ < 1 << 22) {
    const QStringList parts = in.readLine().split(' ');
    if (parts.size() != 3) break;
    bool ok[3];
    const Key key{parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2])};
    if (!ok[0] || !ok[1] || !ok[2] || key.level < 0 || key.level > kMaxLevel) break;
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

bool MapTiles::persist() {
  if (!QDir().mkpath(cacheFolder)) return false;
  bool ok = true;
  for (auto& [key, entry] : entries)
    if (!entry.onDisk) ok = spill(key, entry) && ok;
  QSaveFile index(QDir(cacheFolder).filePath(kIndexName));
  if (!index.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream out(&index);
  for (const auto& [key, entry] : entries) out << key.level << ' ' << key.x << ' ' << key.z << '\n';
  out.flush();
  return index.commit() && ok;
}

qint64 MapTiles::trimCaches(const QString& root, qint64 capBytes, const QString& keep) {
  struct Map {
    QString path;
    QDateTime used;
    qint64 bytes = 0;
  };
  std::vector<Map> maps;
  qint64 total = 0;
  const QString kept = QFileInfo(keep).absoluteFilePath();
  const QStringList ours = {QStringLiteral("*.png"), kIndexName};
  for (const QFileInfo& folder : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    const QFileInfo index(QDir(folder.absoluteFilePath()).filePath(kIndexName));
    if (!index.isFile()) continue;  // not a map this class kept
    Map map{folder.absoluteFilePath(), index.lastModified(), 0};
    for (const QFileInfo& file : QDir(map.path).entryInfoList(ours, QDir::Files | QDir::NoSymLinks)) map.bytes += file.size();
    total += map.bytes;
    if (map.path != kept) maps.push_back(map);
  }
  std::sort(maps.begin(), maps.end(), [](const Map& a, const Map& b) { return a.used < b.used; });
  qint64 removed = 0;
  for (const Map& map : maps) {
    if (total <= capBytes) break;
    QDir dir(map.path);
    // The index first: a folder half cleaned is no longer taken for a map.
    dir.remove(kIndexName);
    for (const QString& name : dir.entryList(ours, QDir::Files | QDir::NoSymLinks)) dir.remove(name);
    QDir(root).rmdir(QFileInfo(map.path).fileName());  // only when nothing else is in it
    total -= map.bytes;
    removed += map.bytes;
  }
  return removed;
}

bool MapTiles::spill(const Key& key, Entry& entry) {
  if (entry.image.isNull()) return entry.onDisk;
  if (!entry.onDisk) {
    QDir().mkpath(cacheFolder);
    // Light compression: spilling happens while the user pans.
    QSaveFile file(fileOf(key));
    entry.onDisk = file.open(QIODevice::WriteOnly) && entry.image.save(&file, "PNG", 90) && file.commit();
  }
  return entry.onDisk;
}

void MapTiles::touch(const Key& key, Entry& entry) {
  if (!entry.image.isNull()) recent.erase(entry.use);
  recent.push_front(key);
  entry.use = recent.begin();
}

void MapTiles::store(const Key& key, QImage image) {
  Entry& entry = entries[key];
  if (!entry.image.isNull()) {
    recent.erase(entry.use);
    inMemory -= kTileBytes;
  }
  entry.image = std::move(image);
  entry.onDisk = false;
  recent.push_front(key);
  entry.use = recent.begin();
  inMemory += kTileBytes;
}

void MapTiles::spillOverBudget() {
  // The newest tile always stays, whatever the budget.
  while (inMemory > budgetBytes && recent.size() > 1) {
    const Key key = recent.back();
    Entry& entry = entries[key];
    if (!spill(key, entry)) return;  // cannot write: keep it rather than lose it
    recent.pop_back();
    entry.image = QImage();
    inMemory -= kTileBytes;
  }
}

void MapTiles::setBudget(qint64 bytes) {
  budgetBytes = bytes;
  spillOverBudget();
}

QImage MapTiles::tile(const Key& key) {
  auto it = entries.find(key);
  if (it == entries.end()) return QImage();
  Entry& entry = it->second;
  if (entry.image.isNull()) {
    QImage loaded(fileOf(key));
    if (loaded.size() != QSize(kTileSide, kTileSide)) return QImage();  // a damaged cache file shows nothing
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

int MapTiles::levelFor(double blocksPerPixel) const {
  if (!(blocksPerPixel > 1)) return 0;
  return std::clamp(int(std::floor(std::log2(blocksPerPixel))), 0, top);
}

void MapTiles::addRegion(int x, int z, const QImage& rgba) {
  const Key key{0, x, z};
  if (!entries.count(key)) ++regions;
  QImage image = rgba.convertToFormat(QImage::Format_RGBA8888);
  if (image.size() != QSize(kTileSide, kTileSide)) return;
  store(key, std::move(image));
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
  updateParents(x, z);
  spillOverBudget();
}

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
  auto floorDiv = [side](int64_t v) { return v >= 0 ? v / side : -((-v + side - 1) / side); };
  std::vector<QImage> row;  // the tiles of the current tile row, left to right
  int64_t rowIndex = std::numeric_limits<int64_t>::min();
  const int64_t tx0 = floorDiv(area.left()), tx1 = floorDiv(int64_t(area.left()) + area.width() - 1);
  ImageWriter(uint32_t(area.width()), uint32_t(area.height()))
      .write(path.toStdString(), [&](uint32_t r) {
        const int64_t z = int64_t(area.top()) + r;
        const int64_t tz = floorDiv(z);
        if (tz != rowIndex) {
          rowIndex = tz;
          row.clear();
          for (int64_t tx = tx0; tx <= tx1; ++tx) row.push_back(tile({level, int(tx), int(tz)}));
        }
        PixelRow pixels(std::size_t(area.width()), Pixel(0, 0, 0, 0));
        const int line = int(z - tz * side);
        for (int i = 0; i < area.width(); ++i) {
          const int64_t x = int64_t(area.left()) + i;
          const QImage& image = row[std::size_t(floorDiv(x) - tx0)];
          if (image.isNull()) continue;
          pixels[std::size_t(i)] = reinterpret_cast<const Pixel*>(image.constScanLine(line))[x - floorDiv(x) * side];
        }
        return pixels;
      });
}
