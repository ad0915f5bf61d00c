// Runs one render job on a RenderThread for the command line: a progress display on the
// terminal while it runs, and Ctrl-C to cancel it cleanly.
#pragma once

#include <functional>
#include <string>

#include "base/any.h"
#include "core/render_thread.h"

// "mm:ss", or "h:mm:ss" from an hour on.
std::string formatTime(double seconds);

// Renders regionFolder into output with `options` and returns how the job ended. With
// showProgress the bars, counts and times are redrawn on stderr. An interrupt (SIGINT),
// SIGTERM or SIGHUP cancels the job; the result is then cancelled, even when the job had just finished.
// `listen`, when given, registers more listeners on the render thread before the job starts.
RenderResult renderWithProgress(const OptionMap& options, const std::string& regionFolder,
                                const std::string& output, bool showProgress,
                                const std::function<void(RenderThread&)>& listen = {});
