/*
 * Reads worlds and lists of saves from disk and turns the results into Qt values. The read
 * functions do the work and return it; the get functions call them and emit what they return as
 * signals. A save asked for by name is first resolved to a path and then takes the same route as
 * one asked for by path.
 */
#include "gui/worker.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include "discovery/discovery.h"
#include "discovery/saved_worlds.h"
#include "discovery/world_folder.h"

namespace {
// The game writes 64 x 64 icons of a few kilobytes; anything far beyond is not one.
constexpr qint64 kMaxIconFileBytes = 1 << 20;
constexpr int kMaxIconSide = 512;

// Takes the bytes as UTF-8 and passes the length, so a zero byte inside does not cut the text
// short.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }
}  // namespace

SaveData Worker::readSave(const QString& path) {
  const WorldFolder folder = readWorldFolder(path.toStdString());
  SaveData data;
  data.folder = fromUtf8(folder.path);
  if (folder.problem) data.problem = fromUtf8(folder.problem->what());
  // Comes second on purpose to the result: when both problems are set, the one about the level
  // replaces the other.
  if (folder.levelProblem) data.problem = fromUtf8(folder.levelProblem->what());
  data.worldsFolder = fromUtf8(folder.worldsFolder);
  // A folder that holds nothing still reports its path, its problem and its worlds folder; the
  // other fields keep their defaults.
  if (folder.kind == WorldFolder::Kind::Nothing) return data;
  if (folder.info.spawn) {
    // Empty: the overworld, in whichever layout the world has it.
    const std::string& where = folder.info.spawn->dimension;
    // The spawn is passed on only if its dimension is found in this world, so spawnDimension names
    // one of the dimensions listed below.
    if (const auto* dimension = findDimension(folder.info, where.empty() ? "overworld" : where)) {
      data.hasSpawn = true;
      data.spawnX = folder.info.spawn->x;
      data.spawnZ = folder.info.spawn->z;
      data.spawnDimension = fromUtf8(dimension->name);
    }
  }
  data.name = fromUtf8(folder.displayName);
  data.world = fromUtf8(folder.worldPath);
  data.seed = folder.info.seed;
  data.time = folder.info.time;
  data.dayTime = folder.info.dayTime;
  data.version = fromUtf8(folder.levelRead ? folder.info.versionLabel : folder.info.version);
  if (folder.info.lastPlayed) data.lastPlayed = *folder.info.lastPlayed;
  data.levelKnown = folder.levelRead;
  if (folder.kind == WorldFolder::Kind::RegionFolder) {
    const int regions = QDir(path).entryList({QStringLiteral("r.*.mca")}, QDir::Files).size();
    // The chunk count is that of the first dimension; the check keeps front() from being called on
    // an empty list.
    const qint64 chunks = folder.info.dimensions.empty() ? 0 : folder.info.dimensions.front().chunkCount;
    data.note = Worker::tr("A folder of region files: %1 region files, %2 chunks.").arg(regions).arg(chunks);
    if (!folder.levelRead) data.note += Worker::tr(" Without the world's level.dat its seed and time are unknown.");
  }
  for (const auto& dimension : folder.info.dimensions)
    data.dimensions.push_back({fromUtf8(dimension.name), fromUtf8(dimension.regionFolder), dimension.chunkCount,
                               dimension.type.minY, dimension.type.maxY()});
  return data;
}

// Gives a null image for whatever it refuses. The checks run from cheap to costly: file size, then
// the dimensions the PNG states, and only then the decoding of its pixels.
QImage Worker::readWorldIcon(const QString& path) {
  if (path.isEmpty() || QFileInfo(path).size() > kMaxIconFileBytes) return QImage();
  QImageReader reader(path, "png");
  const QSize size = reader.size();
  // A missing file has size 0 and passes the first check, but it is stopped here because its
  // dimensions are invalid. A side of 512 is accepted, 513 is not.
  if (!size.isValid() || size.width() > kMaxIconSide || size.height() > kMaxIconSide) return QImage();
  QImage icon = reader.read();
  if (icon.isNull()) return QImage();
  // Shrinks to fit and keeps the proportions: 512 x 256 becomes 64 x 32. Smaller icons are not
  // enlarged.
  return icon.width() > 64 || icon.height() > 64 ? icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                                 : icon;
}

SavedWorlds Worker::readSaveList(const QString& folder, QStringList* leftOut) {
  const SavedWorldList list = listSavedWorlds(folder.isEmpty() ? savesFolder() : folder.toStdString());
  SavedWorlds worlds;
  for (const SavedWorld& world : list.worlds) {
    // A world with no last played time gets -1.
    worlds.push_back({fromUtf8(world.folderName), fromUtf8(world.path), fromUtf8(world.displayName),
                      fromUtf8(world.version), world.lastPlayed.value_or(-1), readWorldIcon(fromUtf8(world.iconPath))});
  }
  // The reasons are appended to what the caller's list already holds; null means they are not
  // wanted.
  if (leftOut)
    for (const std::string& why : list.leftOut) leftOut->append(fromUtf8(why));
  return worlds;
}

void Worker::getSavePaths(QString folder) {
  QStringList leftOut;
  const SavedWorlds worlds = readSaveList(folder, &leftOut);
  QStringList names;
  for (const SavedWorldEntry& world : worlds) names.append(world.folder);
  emit updateSavePaths(names);
  // An empty folder is reported as the default one that readSaveList has just scanned, so the
  // receiver learns the real location.
  emit updateSaveList(folder.isEmpty() ? fromUtf8(savesFolder()) : folder, worlds, leftOut);
}

void Worker::getSaveInfoName(QString name) {
  if (name.isEmpty()) return;
  getSaveInfoPath(fromUtf8(savePath(name.toStdString())));
}

void Worker::getSaveInfoPath(QString path) {
  if (path.isEmpty()) return;
  // The path goes out as it was given, beside the folder path that readWorldFolder settled on.
  emit updateSaveInfo(path, readSave(path));
}
