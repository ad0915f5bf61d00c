#include "gui/worker.h"

#include <QDir>

#include "discovery/discovery.h"
#include "discovery/world_folder.h"

namespace {
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }
}  // namespace

SaveData Worker::readSave(const QString& path) {
  const WorldFolder folder = readWorldFolder(path.toStdString());
  SaveData data;
  if (folder.problem) data.problem = fromUtf8(folder.problem->what());
  if (folder.levelProblem) data.problem = fromUtf8(folder.levelProblem->what());
  if (folder.kind == WorldFolder::Kind::Nothing) return data;
  data.name = fromUtf8(folder.displayName);
  data.world = fromUtf8(folder.worldPath);
  data.seed = folder.info.seed;
  data.time = folder.info.time;
  data.dayTime = folder.info.dayTime;
  data.version = fromUtf8(folder.info.version);
  data.levelKnown = folder.levelRead;
  if (folder.kind == WorldFolder::Kind::RegionFolder) {
    const int regions = QDir(path).entryList({QStringLiteral("r.*.mca")}, QDir::Files).size();
    const qint64 chunks = folder.info.dimensions.empty() ? 0 : folder.info.dimensions.front().chunkCount;
    data.note = Worker::tr("A folder of region files: %1 region files, %2 chunks.").arg(regions).arg(chunks);
    if (!folder.levelRead) data.note += Worker::tr(" Without the world's level.dat its seed and time are unknown.");
  }
  for (const auto& dimension : folder.info.dimensions)
    data.dimensions.push_back({fromUtf8(dimension.name), fromUtf8(dimension.regionFolder), dimension.chunkCount,
                               dimension.type.minY, dimension.type.maxY()});
  return data;
}

void Worker::getSavePaths() {
  QStringList names;
  for (const auto& name : listSaves()) names.append(fromUtf8(name));
  emit updateSavePaths(names);
}

void Worker::getSaveInfoName(QString name) {
  if (name.isEmpty()) return;
  getSaveInfoPath(fromUtf8(savePath(name.toStdString())));
}

void Worker::getSaveInfoPath(QString path) {
  if (path.isEmpty()) return;
  emit updateSaveInfo(path, readSave(path));
}
