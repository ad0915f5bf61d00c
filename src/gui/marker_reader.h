// Reads the markers of the dimension on the map away from the window's thread: the world's
// spawn and players from its files, the signs and banners of every region file (each chunk
// inflated: seconds for a large world). A newer read stops the one under way, whose answer
// never arrives; damaged files are notes in the answer, never failures.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QObject>
#include <QStringList>

#include "gui/map_markers.h"

class QThreadPool;

struct MarkersRead {
  QString regionFolder;             // the dimension read, as asked
  std::vector<MapMarker> markers;   // in list order; at most MarkerLimits' count of signs and banners
  QStringList notes;                // what could not be read
};

class MarkerReader : public QObject {
  Q_OBJECT

public:
  explicit MarkerReader(QObject* parent = nullptr);
  ~MarkerReader() override;  // stops a read and waits for it

  // The markers of `dimension` (as discovery names it) from `regionFolder`; the spawn and
  // players too when `world` (its world folder) is given. Answers with read().
  void start(const QString& world, const QString& dimension, const QString& regionFolder);
  void stop();  // the read under way ends soon, unanswered
  bool busy() const { return pending; }

signals:
  void read(const MarkersRead& answer);

private:
  QThreadPool* pool;
  std::shared_ptr<std::atomic<bool>> running;  // of the read under way
  quint64 generation = 0;                      // answers of older reads are dropped
  bool pending = false;
};
