/*
 * Collects a dimension's markers on a single background thread and hands them back in the thread
 * of the MarkerReader. Each start() first cancels its predecessor, through a flag the worker polls
 * and a generation number that is compared on delivery. Errors thrown while reading become notes
 * in the answer.
 */
#include "gui/marker_reader.h"

#include <algorithm>

#include <QThread>
#include <QThreadPool>

namespace {

MarkersRead readMarkers(const QString& world, const QString& dimension, const QString& regionFolder,
                        const std::atomic<bool>& running) {
  std::vector<Marker> found;
  std::vector<std::string> notes;
  const std::string key = markerDimension(dimension.toStdString());
  if (!world.isEmpty()) {
    MarkerChoice choice;
    choice.blocks = false;
    readWorldMarkers(world.toStdString(), choice, found, notes);
    // The world's files can yield markers of other dimensions, which do not belong on this map.
    std::erase_if(found, [&](const Marker& marker) { return marker.dimension != key; });
  }
  // Half the processors: a render may be drawing meanwhile, and the window must stay quick.
  const int threads = std::max(1, QThread::idealThreadCount() / 2);
  std::vector<Marker> blocks = scanBlockMarkers(regionFolder.toStdString(), key, threads, notes, {}, &running);
  found.insert(found.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
  sortMarkers(found);

  MarkersRead answer;
  answer.regionFolder = regionFolder;
  answer.markers.reserve(found.size());
  for (const Marker& marker : found)
    answer.markers.push_back({marker.kind, marker.x, marker.y, marker.z, QString::fromStdString(marker.text)});
  for (const std::string& note : notes) answer.notes << QString::fromStdString(note);
  return answer;
}

}  // namespace

MarkerReader::MarkerReader(QObject* parent) : QObject(parent), pool(new QThreadPool(this)) {
  pool->setMaxThreadCount(1);
}

MarkerReader::~MarkerReader() {
  stop();
  // The task captures `this`, so it must have finished before the object goes away.
  pool->waitForDone();
}

void MarkerReader::stop() {
  if (running) running->store(false);
  running.reset();
  // The flag cannot recall an answer already queued for delivery; the changed number makes that
  // one be dropped on arrival.
  ++generation;
  pending = false;
}

void MarkerReader::start(const QString& world, const QString& dimension, const QString& regionFolder) {
  stop();
  running = std::make_shared<std::atomic<bool>>(true);
  pending = true;
  const quint64 mine = generation;
  // The task holds its own share of the flag, since stop() resets `running` while the task may
  // still be using it.
  pool->start([this, world, dimension, regionFolder, mine, flag = running] {
    auto answer = std::make_shared<MarkersRead>();
    try {
      *answer = readMarkers(world, dimension, regionFolder, *flag);
    } catch (const std::exception& error) {
      answer->regionFolder = regionFolder;
      answer->notes << QString::fromUtf8(error.what());
    }
    if (!flag->load()) return;
    // Queued, so the members are touched only in this object's thread and need no lock.
    QMetaObject::invokeMethod(this, [this, mine, answer] {
      if (mine != generation) return;
      pending = false;
      running.reset();
      emit read(*answer);
    }, Qt::QueuedConnection);
  });
}
