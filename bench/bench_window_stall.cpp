// How long the desktop window stops answering around a render: the real main window renders
// a 64-region world (8 x 8 copies of real 1.18 to 26.1 overworld region files, as the
// "modern" suite of bench/render_bench.sh builds it) while a 1 ms timer on the interface
// thread records the longest gap between its ticks, during the render and for 5 s after it
// (when the map is kept on disk). The user zooms the map with the wheel every 100 ms all the
// while. Counters: stall_during_ms, stall_after_ms (wall time), busy_during_ms,
// busy_after_ms (the interface thread's processor time in its longest stretch), render_s, and the tile cache on disk
// once the map is kept (cache_tiles, cache_bytes_per_tile). Runs on Qt's offscreen platform.
//   build/bench/bench_window_stall [--benchmark_filter=...]
// Needs the real worlds (../shared/worlds or TERRALYN_WORLDS_DIR).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include "gui/browse_file.h"
#include "gui/map_view.h"
#include "gui/terralyn_qt.h"
#include "worlds.h"

namespace fs = std::filesystem;

namespace {
const char* const kSources[] = {
    "go-mc-1.18.1/region/r.0.0.mca",
    "go-mc-1.18.1/region/r.-1.-1.mca",
    "bluenbt-1.20.1/r.0.0.mca",
    "prismarine-1.20.6/r.0.0.mca",
    "prismarine-1.21.1/r.0.0.mca",
    "minestom-1.21.11/region/r.1.1.mca",
    "v26-good-phantom/dimensions/minecraft/overworld/region/r.-4.3.mca",
    "v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca",
};
constexpr int kSide = 8;

template <class T> T* child(QObject* parent, const char* name) {
  T* found = parent->findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("no child %s", name);
  return found;
}

void typePath(BrowseFile* field, const QString& path, bool confirm) {
  auto* edit = child<QLineEdit>(field, "browsePath");
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, path);
  if (confirm) QTest::keyClick(edit, Qt::Key_Return);
}

// The interface thread's own processor time, which the machine's load does not stretch.
qint64 threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The longest gap between ticks of a timer that should fire every millisecond: how long the
// interface thread did not answer (wall time: on a loaded machine this includes waiting for
// a processor), and the most processor time it spent between two ticks (what the window's
// own work costs, whatever the load).
class StallMeter : public QObject {
public:
  StallMeter() {
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, this, [this] {
      const qint64 now = clock.nsecsElapsed(), cpu = threadCpuNs();
      longest = std::max(longest, now - last);
      busiest = std::max(busiest, cpu - lastCpu);
      // TERRALYN_BENCH_STALLS=1 lists each gap over 50 ms, to find what caused it.
      if (now - last > 50000000 && qEnvironmentVariableIsSet("TERRALYN_BENCH_STALLS"))
        qInfo("stall of %.1f ms (%.1f ms busy) ending at %.3f s", double(now - last) / 1e6,
              double(cpu - lastCpu) / 1e6, double(now) / 1e9);
      last = now;
      lastCpu = cpu;
    });
  }
  void restart() {
    longest = busiest = 0;
    clock.start();
    last = 0;
    lastCpu = threadCpuNs();
    timer.start(1);
  }
  double longestMs() const { return double(longest) / 1e6; }
  double busiestMs() const { return double(busiest) / 1e6; }

private:
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0, longest = 0, lastCpu = 0, busiest = 0;
};

void BM_WindowStall(benchmark::State& state) {
  if (const std::string missing = realWorldsMissing(); !missing.empty()) return state.SkipWithError(missing.c_str());
  for (auto _ : state) {
    QTemporaryDir home, work;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + "/.config");
    const QString region = work.path() + "/world/region";
    fs::create_directories(region.toStdString());
    for (int i = 0; i < kSide * kSide; ++i)
      fs::copy_file(worldPath(kSources[i % std::size(kSources)]),
                    (region + QStringLiteral("/r.%1.%2.mca").arg(i % kSide).arg(i / kSide)).toStdString());

    TerralynQt window;
    window.resize(1100, 700);
    window.show();
    auto* custom = child<BrowseFile>(&window, "customPath");
    if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitFor([&] { return custom->isEnabled(); }, 30000))
      return state.SkipWithError("the window did not come up");
    typePath(custom, region, true);
    auto* render = child<QPushButton>(&window, "render");
    typePath(child<BrowseFile>(&window, "outputPath"), work.path() + "/map.png", false);
    child<QSpinBox>(&window, "threadCount")->setValue(2);
    if (!QTest::qWaitFor([&] { return render->isEnabled(); }, 30000)) return state.SkipWithError("Render stayed off");

    // The user wheels the map in and out all the while.
    MapView* view = window.mapView();
    int step = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, view, [&] {
      const QPoint at(view->width() / 2, view->height() / 2);
      QWheelEvent wheel(QPointF(at), QPointF(view->mapToGlobal(at)), QPoint(), QPoint(0, (step++ / 5) % 2 ? -120 : 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(view, &wheel);
    });

    StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    meter.restart();
    user.start(100);
    QTest::mouseClick(render, Qt::LeftButton);
    // The render is over when Render is enabled again.
    if (!QTest::qWaitFor([&] { return render->isEnabled(); }, 600000)) return state.SkipWithError("the render never ended");
    const double during = meter.longestMs(), busyDuring = meter.busiestMs();
    state.counters["render_s"] = double(clock.elapsed()) / 1000;
    meter.restart();
    QTest::qWait(5000);
    state.counters["stall_during_ms"] = during;
    state.counters["stall_after_ms"] = meter.longestMs();
    state.counters["busy_during_ms"] = busyDuring;
    state.counters["busy_after_ms"] = meter.busiestMs();
    user.stop();

    qint64 bytes = 0, tiles = 0;
    QDirIterator files(TerralynQt::mapFolder(region), {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      files.next();
      bytes += files.fileInfo().size();
      ++tiles;
    }
    state.counters["cache_tiles"] = double(tiles);
    state.counters["cache_bytes_per_tile"] = tiles ? double(bytes) / double(tiles) : 0;
  }
}
BENCHMARK(BM_WindowStall)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TerralynBench");
  QCoreApplication::setApplicationName("TerralynWindowStall");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
