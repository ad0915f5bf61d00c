/*
 * Links a render job on other threads to a panel of bars and time labels. The constructor
 * registers callbacks that turn each report into a signal; start() clears what the previous job
 * left, starts the clock and hands the paths to the thread. Reports then change the counters and
 * redraw the bars, while a 100 ms timer works out the time left from the same counters. The result
 * is kept for outcome() until the next start(), and done() stops the clock and hides the panel.
 */
#include "gui/render_progress.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPushButton>
#include <QTime>
#include <QTimerEvent>

#include "core/render_thread.h"
#include "ui_render_progress.h"

Render::Render(RenderThread* thread, QWidget* parent) : QFrame(parent), ui(new Ui::Render), thread(thread) {
  ui->setupUi(this);
  ui->progress_chunks->setToolTip(tr("Chunks read from the region files and decoded"));
  ui->progress_render->setToolTip(tr("Chunks drawn into the map; drawing starts as soon as the first chunks are read"));
  ui->cancel->setToolTip(tr("Stop the render: nothing is written, and the map keeps the last render (Esc)"));
  connect(ui->cancel, &QPushButton::clicked, this, &Render::cancel);
  // Slots run in the order they were connected, so the clock is stopped and the panel hidden
  // before a slot the owner connects to done() later.
  connect(this, &Render::done, this, &Render::stopClock);
  connect(this, &Render::done, this, &QWidget::hide);
  connect(this, &Render::resultReady, this, &Render::storeResult);

  connect(this, &Render::updatedTotalChunks, this, &Render::updateTotalChunks);
  connect(this, &Render::updatedFinishedChunks, this, &Render::updateFinishedChunks);
  connect(this, &Render::updatedTotalRender, this, &Render::updateTotalRender);
  connect(this, &Render::updatedFinishedRender, this, &Render::updateFinishedRender);

  // These run on the render thread or a pool worker: they only emit, and the automatic
  // connections above queue the calls to the interface thread.
  thread->onTotalChunks([this](int n) { emit updatedTotalChunks(uint(n)); });
  thread->onFinishedChunks([this](int n) { emit updatedFinishedChunks(uint(n)); });
  thread->onTotalRender([this](int n) { emit updatedTotalRender(uint(n)); });
  thread->onFinishedRender([this](int n) { emit updatedFinishedRender(uint(n)); });
  // resultReady can be queued, and Qt has to know the type to copy the argument into the event.
  qRegisterMetaType<RenderOutcome>("RenderOutcome");
  thread->onResult([this](const RenderResult& result) {
    // Filled on the reporting thread with copies in the panel's own types, so the queued signal
    // does not depend on `result` after this callback returns.
    RenderOutcome outcome;
    outcome.reported = true;
    outcome.ok = result.ok;
    outcome.cancelled = result.cancelled;
    if (result.error) outcome.error = QString::fromStdString(result.error->what());
    outcome.output = QString::fromStdString(result.outputPath);
    outcome.chunksDrawn = result.chunksRendered;
    outcome.chunksFailed = result.chunksFailed;
    outcome.chunksUnfinished = result.chunksUnfinished;
    if (result.firstChunkFailure) outcome.firstChunkFailure = QString::fromStdString(result.firstChunkFailure->what());
    for (const std::string& note : result.packNotes) outcome.packNotes.append(QString::fromStdString(note));
    outcome.seconds = result.seconds;
    outcome.biomes = result.biomeLegend;
    outcome.biomesFile = QString::fromStdString(result.biomeLegendFile);
    outcome.summary = summarise(result);
    emit resultReady(outcome);
  });
  thread->onDone([this] { emit done(); });
}

Render::~Render() { delete ui; }

void Render::start(QString path, QString output) {
  // Cleared before the thread starts, so the new job does not count on top of the old one.
  reset();
  thread->start(path.toStdString(), output.toStdString());
}

void Render::reset() {
  ui->cancel->setEnabled(true);
  ui->cancel->setText(tr("Cancel"));
  totalChunks = finishedChunks = totalRender = finishedRender = 0;
  for (auto* bar : {ui->progress_chunks, ui->progress_render}) {
    // A maximum of 1 shows an empty bar; a QProgressBar with the range 0 to 0 would show a busy
    // indicator.
    bar->setMaximum(1);
    bar->setValue(0);
  }
  ui->timeElapsed->setText(QStringLiteral("0:00"));
  ui->timeLeft->setText(tr("estimating\u2026"));
  smoothedLeft = -1;
  outcome_ = RenderOutcome();
  // Kills a timer still running before timerId is overwritten; its id would be lost and it would
  // go on firing.
  stopClock();
  elapsed.start();
  timerId = startTimer(100, Qt::CoarseTimer);
}

void Render::stopClock() {
  if (timerId != 0) killTimer(timerId);
  // 0 means no timer, which makes a second call harmless: cancel() stops the clock, and done()
  // does so again.
  timerId = 0;
}

void Render::cancel() {
  // This only asks for the stop: the times freeze and the panel stays until done() arrives. The
  // disabled button also makes keyPressEvent() pass further Escapes on.
  stopClock();
  ui->cancel->setEnabled(false);
  ui->cancel->setText(tr("Stopping\u2026"));
  thread->cancel();
}

void Render::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && ui->cancel->isEnabled()) return cancel();
  QFrame::keyPressEvent(event);
}

void Render::storeResult(const RenderOutcome& outcome) { outcome_ = outcome; }

QString Render::summarise(const RenderResult& result) {
  QString kinds;
  // The index is both the position in failuresByReason and the ChunkFailure value, so the two must
  // keep the same order. Kinds without a failure are skipped, and with none at all the brackets
  // are left out.
  for (int i = 0; i < kChunkFailureKinds; ++i) {
    const int n = result.failuresByReason[size_t(i)];
    if (n == 0) continue;
    kinds += (kinds.isEmpty() ? QString() : QStringLiteral(", ")) +
             tr("%1 %2").arg(n).arg(tr(chunkFailureName(ChunkFailure(i))));
  }
  QString text = tr("%1 chunks rendered, %2 failed").arg(result.chunksRendered).arg(result.chunksFailed);
  if (!kinds.isEmpty()) text += QStringLiteral(" (") + kinds + QStringLiteral(")");
  return text + tr(", %1 unfinished left out").arg(result.chunksUnfinished);
}

void Render::updateTotalChunks(uint chunks) {
  totalChunks = chunks;
  updateMaximum();
}

void Render::updateTotalRender(uint render) {
  totalRender = render;
  updateMaximum();
}

void Render::updateFinishedChunks(uint chunks) {
  // A finished report is an increment, while a total replaces the old one: reports of 3 and then 5
  // make 8.
  finishedChunks += chunks;
  updateProgress();
}

void Render::updateFinishedRender(uint render) {
  finishedRender += render;
  updateProgress();
}

void Render::updateMaximum() {
  ui->progress_chunks->setMaximum(int(totalChunks));
  ui->progress_render->setMaximum(int(totalRender));
  // QProgressBar ignores a value above its maximum. If 5 chunks were reported while the maximum
  // was 1, the bar shows them only when the value is set again under the new maximum.
  updateProgress();
}

void Render::updateProgress() {
  ui->progress_chunks->setValue(int(finishedChunks));
  ui->progress_render->setValue(int(finishedRender));
  ui->countChunks->setText(QStringLiteral("%1/%2").arg(finishedChunks).arg(totalChunks));
  ui->countRender->setText(QStringLiteral("%1/%2").arg(finishedRender).arg(totalRender));
}

QString Render::formatDuration(qint64 milliseconds) {
  // QTime holds a time of day, so the duration wraps at 24 hours, which also keeps it within an
  // int. 65,000 ms gives 1:05 and 3,725,000 ms gives 1:02:05.
  const QTime time = QTime(0, 0, 0, 0).addMSecs(int(milliseconds % (24 * 3600 * 1000)));
  return time.toString(time.hour() >= 1 ? QStringLiteral("H:mm:ss") : QStringLiteral("m:ss"));
}

qint64 Render::timeLeft(qint64 elapsedMs, quint32 finishedChunks, quint32 finishedRender, quint32 totalChunks,
                        quint32 totalRender) {
  // Reading and drawing overlap: a chunk is drawn as soon as it is read, and drawn chunks
  // may only be reported when their region is complete. The phase that is further along
  // tells how much of the job is done; adding both up counted the overlap twice.
  const float reading = totalChunks > 0 ? float(finishedChunks) / float(totalChunks) : 0.f;
  const float drawing = totalRender > 0 ? float(finishedRender) / float(totalRender) : 0.f;
  const float fraction = std::max(reading, drawing);
  // Nothing finished or no total known yet: returning here keeps the division below away from
  // zero.
  if (!(fraction > 0)) return 0;
  const float e = float(elapsedMs);
  // After 10 s with 50 of 100 chunks read and 20 of 100 drawn, the fraction is 0.5: the whole job
  // takes 20 s, so 10 s are left.
  const float left = e / fraction - e;
  // Finished work can run ahead of a total that is still being counted.
  return left > 0 ? qint64(left) : 0;
}

void Render::showTimes() {
  const qint64 e = elapsed.elapsed();
  ui->timeElapsed->setText(formatDuration(e));
  const qint64 raw = timeLeft(e, finishedChunks, finishedRender, totalChunks, totalRender);
  const bool done = totalChunks > 0 && finishedChunks >= totalChunks && finishedRender >= totalRender;
  // Not before the pace means something; then smoothed, so that it does not jump about
  // with every batch of reports.
  const float fraction = totalChunks > 0 ? float(finishedChunks) / float(totalChunks) : 0.f;
  // Both limits must be passed: 3 s, and 2 % of the chunks read, which is 20 of 1000. A finished
  // job skips them, so a short one does not end on "estimating".
  if (!done && (e < kEstimateAfterMs || fraction < 0.02f)) {
    ui->timeLeft->setText(tr("estimating\u2026"));
    smoothedLeft = -1;
    return;
  }
  // The old estimate first loses the 100 ms of one timer tick, then takes a fifth of the new one:
  // 10,000 shown and 9,000 raw give 0.8 * 9,900 + 0.2 * 9,000 = 9,720. The first estimate is taken
  // as it is.
  smoothedLeft = smoothedLeft < 0 ? double(raw) : 0.8 * (smoothedLeft - 100) + 0.2 * double(raw);
  // Near the end the smoothed value can fall below zero: 50 with a raw 0 gives -40. It shows as
  // 0:00, and the next tick starts again from the raw estimate.
  ui->timeLeft->setText(formatDuration(qint64(std::max(0.0, smoothedLeft))));
}

void Render::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timerId || timerId == 0) return;
  showTimes();
}
