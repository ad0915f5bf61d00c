/*
 * Runs a render job on a RenderThread while the calling thread waits, redraws the progress and
 * watches for signals. The render callbacks write into one Progress under its mutex, and
 * renderWithProgress() wakes about every 100 ms to draw it and check the interrupt flag. A signal
 * only sets that flag; the waiting loop turns it into a single cancel() and goes on until the job
 * reports done.
 */
#include "cli/render_progress.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

// A signal handler may write this type without a lock, which it must not take.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void onInterrupt(int) { interrupted = 1; }

std::string bar(int done, int total, int width) {
  // Widened before multiplying, so large counts do not overflow. 5 of 8 at width 20 gives 100 / 8
  // = 12 '#' and 8 '-'. The clamp keeps the '-' count from going negative.
  int filled = total > 0 ? static_cast<int>(static_cast<long long>(std::min(done, total)) * width / total) : 0;
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

// What the render thread reports, gathered for the display and the end of the command.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  int totalChunks = 0, finishedChunks = 0, totalRender = 0, finishedRender = 0;
  bool done = false;
  RenderResult result;

  void listenTo(RenderThread& thread) {
    // The callbacks keep this pointer, so the Progress has to outlive the thread. Totals replace
    // the old value, while finished counts arrive as increments and are added.
    auto update = [this](auto change) {
      std::lock_guard lock(mutex);
      change(*this);
    };
    thread.onTotalChunks([update](int n) { update([n](Progress& p) { p.totalChunks = n; }); });
    thread.onTotalRender([update](int n) { update([n](Progress& p) { p.totalRender = n; }); });
    thread.onFinishedChunks([update](int n) { update([n](Progress& p) { p.finishedChunks += n; }); });
    thread.onFinishedRender([update](int n) { update([n](Progress& p) { p.finishedRender += n; }); });
    thread.onResult([update](const RenderResult& r) { update([&r](Progress& p) { p.result = r; }); });
    // Only the end wakes the waiting loop early; new counts are picked up at its next timed
    // wake-up.
    thread.onDone([this] {
      std::lock_guard lock(mutex);
      done = true;
      changed.notify_all();
    });
  }
};

class ProgressDisplay {
public:
  explicit ProgressDisplay(bool enabled) : enabled(enabled), started(std::chrono::steady_clock::now()) {}
  ~ProgressDisplay() {
    if (drawn) std::fprintf(stderr, "\n");
  }

  void draw(const Progress& p) {
    if (!enabled) return;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long long work = static_cast<long long>(p.totalChunks) + p.totalRender;
    long long done = static_cast<long long>(p.finishedChunks) + p.finishedRender;
    // Both kinds of work count alike: 25 of 100 units done in 10 s gives 10 * 75 / 25 = 30 s left.
    std::string left = done > 0 && work > done ? formatTime(elapsed * static_cast<double>(work - done) / done)
                                               : std::string("--:--");
    std::fprintf(stderr, "\r\033[Kchunks %s %d/%d  render %s %d/%d  %s elapsed, %s left",
                 bar(p.finishedChunks, p.totalChunks, 20).c_str(), p.finishedChunks, p.totalChunks,
                 bar(p.finishedRender, p.totalRender, 20).c_str(), p.finishedRender, p.totalRender,
                 formatTime(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    drawn = true;
  }

private:
  bool enabled;
  bool drawn = false;
  std::chrono::steady_clock::time_point started;
};

// The count has to match previous[3] in InterruptHandler, which stores one old handler per entry.
constexpr std::array<int, 3> kInterruptSignals = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

InterruptHandler::InterruptHandler() {
  // Cleared before the handlers go in, so a signal from an earlier job cannot cancel this one.
  interrupted = 0;
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) previous[i] = std::signal(kInterruptSignals[i], onInterrupt);
}

InterruptHandler::~InterruptHandler() {
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) std::signal(kInterruptSignals[i], previous[i]);
}

bool InterruptHandler::fired() const { return interrupted != 0; }

std::string formatTime(double seconds) {
  // Rounded first and split afterwards, so 59.6 gives 01:00 and not 00:60.
  long total = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
  return text;
}

RenderResult renderWithProgress(const OptionMap& options, const std::string& regionFolder,
                                const std::string& output, bool showProgress,
                                const std::function<void(RenderThread&)>& listen) {
  Progress progress;
  ProgressDisplay display(showProgress);
  InterruptHandler interrupt;
  bool cancelled = false;
  {
    RenderThread thread;
    progress.listenTo(thread);
    if (listen) listen(thread);
    thread.setOptions(options);
    thread.start(regionFolder, output);

    std::unique_lock lock(progress.mutex);
    while (!progress.done) {
      // The signal handler only sets a flag; cancelling happens here, on a normal thread.
      progress.changed.wait_for(lock, std::chrono::milliseconds(100));
      if (interrupt.fired() && !cancelled) {
        cancelled = true;
        // The callbacks take this mutex, so it is not held during cancel(), where one of them may
        // need it to go on.
        lock.unlock();
        thread.cancel();
        lock.lock();
      }
      display.draw(progress);
    }
  }
  // An interrupt that came as the render ended still means the user asked to stop.
  if (cancelled || interrupt.fired()) progress.result.cancelled = true;
  return progress.result;
}
