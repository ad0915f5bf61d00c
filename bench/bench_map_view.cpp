// The desktop map view's paint path over a synthetic world of 8 x 8 regions: building the
// tile pyramid as regions arrive, frame times while panning and zooming at the overview,
// at one block per pixel and at 8 pixels per block (the mean, and the longest frame as
// max_frame_ms), and the resident memory once every region has been viewed end to end
// (counter rss_MB). Runs on Qt's offscreen platform.
//   build/bench/bench_map_view [--benchmark_filter=...]
// TERRALYN_BENCH_SIDE=64 makes the world 64 x 64 regions (4,096), the size of the scale
// world of bench/make_scale_world.py: the cache must then spill most tiles to disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "gui/map_tiles.h"
#include "gui/map_view.h"

namespace {

// Regions across and down.
const int kSide = [] {
  const int side = qEnvironmentVariableIntValue("TERRALYN_BENCH_SIDE");
  return side >= 2 && side <= 256 ? side : 8;
}();

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A region with some structure, so that PNG spills cost what real ones do.
QImage syntheticRegion(int rx, int rz) {
  QImage image(512, 512, QImage::Format_RGBA8888);
  for (int y = 0; y < 512; ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < 512; ++x) {
      const quint32 h = quint32((x * 7 + y * 13 + rx * 101 + rz * 57) ^ (x * y)) & 0xff;
      line[x] = 0xff000000u | (h << 16) | ((h * 3 & 0xff) << 8) | quint32((x ^ y) & 0xff);
    }
  }
  return image;
}

struct World {
  explicit World(qint64 budget) : tiles(cache.path(), budget), view(&tiles) {
    for (int z = 0; z < kSide; ++z)
      for (int x = 0; x < kSide; ++x) tiles.addRegion(x - kSide / 2, z - kSide / 2, syntheticRegion(x, z));
    view.resize(1280, 800);
    view.show();
    view.fitToWindow();
    frame = QImage(view.size(), QImage::Format_ARGB32_Premultiplied);
  }
  void paint() { view.render(&frame); }

  QTemporaryDir cache;
  MapTiles tiles;
  MapView view;
  QImage frame;
};

void BM_AddRegions(benchmark::State& state) {
  std::vector<QImage> regions;
  for (int i = 0; i < kSide * kSide; ++i) regions.push_back(syntheticRegion(i % kSide, i / kSide));
  for (auto _ : state) {
    QTemporaryDir cache;
    MapTiles tiles(cache.path());
    for (int i = 0; i < kSide * kSide; ++i) tiles.addRegion(i % kSide, i / kSide, regions[std::size_t(i)]);
    benchmark::DoNotOptimize(tiles.bytesInMemory());
  }
  state.counters["regions_per_s"] = benchmark::Counter(double(kSide * kSide) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddRegions)->Unit(benchmark::kMillisecond);

// One frame per iteration, panning by 37 pixels to the right and wrapping around the world
// at the given zoom (screen pixels per block); arg 1 is the budget in MiB.
void BM_PanFrame(benchmark::State& state) {
  const double scale = double(state.range(0)) / 8.0;
  World world(state.range(1) << 20);
  world.view.oneToOne();
  world.view.zoomBy(scale * world.view.devicePixelRatioF());
  // From the west edge to the east edge of the world, then from the west again.
  const double halfView = 640 / scale, west = -kSide * 256.0 + halfView, east = kSide * 256.0 - halfView;
  world.view.centerOn({west, 0});
  double longest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    world.paint();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&world.view, &right);  // pans 64 pixels
    longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (world.view.transform().center.x() > east) world.view.centerOn({west, 0});
  }
  // TERRALYN_BENCH_FRAME=folder keeps the last frame of each case, to see what was measured.
  if (!qEnvironmentVariableIsEmpty("TERRALYN_BENCH_FRAME"))
    world.frame.save(qEnvironmentVariable("TERRALYN_BENCH_FRAME") +
                     QStringLiteral("/pan-%1-%2.png").arg(state.range(0)).arg(state.range(1)));
  state.counters["max_frame_ms"] = longest;
  state.counters["level"] = world.view.level();
  state.counters["rss_MB"] = residentMegabytes();
  state.counters["tiles_MB"] = double(world.tiles.bytesInMemory()) / (1 << 20);
}
// Zoom 8/8 = one block per pixel, 1/8 = overview-like, 64/8 = 8 pixels per block.
BENCHMARK(BM_PanFrame)->ArgNames({"zoom_x8", "budget_MiB"})->Args({1, 256})->Args({8, 256})->Args({64, 256})
    ->Args({8, 16})->Unit(benchmark::kMillisecond);

// One frame per iteration, zooming in and out by one wheel step around the middle.
void BM_ZoomFrame(benchmark::State& state) {
  World world(qint64(256) << 20);
  int step = 0;
  for (auto _ : state) {
    world.paint();
    world.view.zoomBy((step++ / 12) % 2 == 0 ? 1.25 : 0.8);
  }
  state.counters["rss_MB"] = residentMegabytes();
}
BENCHMARK(BM_ZoomFrame)->Unit(benchmark::kMillisecond);

// Every region seen at one block per pixel, row by row, then zoomed from the overview to the
// closest and back; the resident memory after that. Run each budget in its own process
// (--benchmark_filter) for a resident figure of its own.
void BM_ViewEndToEnd(benchmark::State& state) {
  for (auto _ : state) {
    World world(state.range(0) << 20);
    world.view.oneToOne();
    for (int z = 0; z < kSide * 2; ++z) {
      for (int x = 0; x < kSide * 2; ++x) {
        world.view.centerOn({(x - kSide) * 256.0 + 128, (z - kSide) * 256.0 + 128});
        world.paint();
      }
    }
    // Then from the overview down to 16 pixels per block and back, around the middle.
    world.view.fitToWindow();
    for (int step = 0; step < 60; ++step) {
      world.view.zoomBy(step < 30 ? 1.25 : 0.8);
      world.paint();
    }
    state.counters["rss_MB"] = residentMegabytes();
    state.counters["tiles_MB"] = double(world.tiles.bytesInMemory()) / (1 << 20);
  }
}
BENCHMARK(BM_ViewEndToEnd)->ArgName("budget_MiB")->Arg(256)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
