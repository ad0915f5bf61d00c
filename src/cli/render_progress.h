// Runs one render job on a RenderThread for the command line: a progress display on the
// terminal while it runs, and Ctrl-C to cancel it cleanly.
#pragma once

#include <functional>
#include <string>

#include "base/any.h"
#include "core/render_thread.h"

// While it lives, Ctrl-C (SIGINT), a terminal hang-up (SIGHUP) and a polite kill (SIGTERM:
// `kill`, a scheduler's cancel or time limit, a pod being deleted) only set a flag that
// fired() reads, so that a job can be cancelled cleanly: its temporary files removed and
// no final name touched. The previous handlers come back after. One at a time.
class InterruptHandler {
public:
  InterruptHandler();
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;
  bool fired() const;

private:
  void (*previous[3])(int) = {};
};

// "mm:ss", or "h:mm:ss" from an hour on.
std::string formatTime(double seconds);

// Renders regionFolder into output with `options` and returns how the job ended. With
// showProgress the bars, counts and times are redrawn on stderr. An interrupt (SIGINT),
// SIGTERM or SIGHUP cancels the job; the result is then cancelled, even when the job had just finished.
// `listen`, when given, registers more listeners on the render thread before the job starts.
RenderResult renderWithProgress(const OptionMap& options, const std::string& regionFolder,
                                const std::string& output, bool showProgress,
                                const std::function<void(RenderThread&)>& listen = {});
