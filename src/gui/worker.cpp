#include "gui/worker.h"

#include "discovery/discovery.h"

namespace {
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }
}  // namespace

SaveData Worker::readSave(const QString& path) {
  const std::string folder = path.toStdString();
  const auto info = getWorldInfo(folder);
  SaveData data;
  if (info->dimensions.empty()) {
    // Not a world, or one without chunks: the folder may itself be a region folder.
    const auto [scanned, chunks] = countRegionFolder(folder);
    if (chunks > 0) {
      data.name = QStringLiteral("DIMUNKNOWN");
      data.dimensions.push_back({QStringLiteral("DIMUNKNOWN"), fromUtf8(scanned), chunks});
    }
    return data;
  }
  data.name = fromUtf8(info->name);
  data.seed = info->seed;
  data.time = info->time;
  data.dayTime = info->dayTime;
  data.version = fromUtf8(info->version);
  for (const auto& dimension : info->dimensions)
    data.dimensions.push_back({fromUtf8(dimension.name), fromUtf8(dimension.regionFolder), dimension.chunkCount});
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
