// The progress of a render, a panel inside the main window (the map stays usable beside it):
// starts the job on the RenderThread, shows chunk and render progress, elapsed time and an
// estimate of the time left, and cancels (its button, or Escape). The totals come once from
// the region headers, and chunks left out count as done, so the bars only move forward.
// Progress arrives from the render and pool threads as queued signals, so every counter
// here is touched on the interface thread only.
#pragma once

#include <vector>

#include <QFrame>
#include <QStringList>
#include <QElapsedTimer>

#include "core/biome_legend.h"

class RenderThread;
struct RenderResult;

namespace Ui {
class Render;
}

// How the last job ended, as the render core reported it.
struct RenderOutcome {
  bool reported = false;  // the core delivered a result for the job
  bool ok = false;
  bool cancelled = false;
  QString error;
  QString output;  // where the job wrote
  int chunksDrawn = 0, chunksFailed = 0, chunksUnfinished = 0;
  QString firstChunkFailure;  // the first chunk that could not be read, naming its file
  double seconds = 0;
  QString summary;  // what became of the chunks, failures counted by kind (plain text)
  QStringList packNotes;  // what the resource packs left out, and why
  std::vector<LegendBiome> biomes;  // a complete map of biomes: the biomes drawn, most first
  QString biomesFile;  // where that legend was written
};
Q_DECLARE_METATYPE(RenderOutcome)

class Render : public QFrame {
  Q_OBJECT

public:
  // Registers the progress and completion callbacks on `thread`; the thread must be
  // destroyed (or stay idle) before this dialog is.
  Render(RenderThread* thread, QWidget* parent = nullptr);
  ~Render() override;

  const RenderOutcome& outcome() const { return outcome_; }

  // "12 chunks rendered, 3 failed (2 truncated, 1 bad NBT), 1 unfinished left out".
  static QString summarise(const RenderResult& result);
  // "m:ss" below an hour, "H:mm:ss" from one hour on.
  static QString formatDuration(qint64 milliseconds);
  // Milliseconds left if the remaining work goes at the pace so far, judged by whichever
  // phase (reading, drawing) is further along; 0 while nothing is known and never negative.
  // The dialog shows it smoothed, and only after a few seconds and 2 % of the chunks.
  static qint64 timeLeft(qint64 elapsedMs, quint32 finishedChunks, quint32 finishedRender, quint32 totalChunks,
                         quint32 totalRender);

signals:
  void canceled();
  void done();
  void resultReady(RenderOutcome outcome);
  void updatedTotalChunks(uint chunks);
  void updatedFinishedChunks(uint chunks);
  void updatedTotalRender(uint chunks);
  void updatedFinishedRender(uint chunks);

public slots:
  void start(QString path, QString output);
  void cancel();
  void updateTotalChunks(uint chunks);
  void updateFinishedChunks(uint chunks);
  void updateTotalRender(uint render);
  void updateFinishedRender(uint render);
  void updateMaximum();
  void updateProgress();

protected:
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // Escape cancels

private:
  void reset();
  void stopClock();
  void showTimes();
  void storeResult(const RenderOutcome& outcome);

  Ui::Render* ui;
  RenderThread* thread;
  quint32 totalChunks = 0, finishedChunks = 0, totalRender = 0, finishedRender = 0;
  QElapsedTimer elapsed;
  int timerId = 0;
  double smoothedLeft = -1;  // ms, the estimate shown (-1: none yet)
  static constexpr qint64 kEstimateAfterMs = 3000;
  RenderOutcome outcome_;
};
