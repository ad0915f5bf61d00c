// The map view: its maths (screen <-> block, zoom around a point, fit), the tile pyramid
// and its memory budget, and the main window with a world built in code: render it, see
// the regions appear, zoom with the wheel around the cursor, drag, read the block under the
// cursor in the status bar, the panel that says what was written, asking before an
// existing image is replaced, saving the visible area, and the last render shown again.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QGroupBox>
#include <QInputDialog>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

#include "gui_test_support.h"
#include "base/error.h"
#include "base/paths.h"
#include "gui/browse_file.h"
#include "gui/map_tiles.h"
#include "gui/map_view.h"
#include "image/downsample.h"
#include "gui/render_progress.h"
#include "gui/terralyn_qt.h"
#include "nbt_writer.h"
#include "png_reader.h"
#include "region_writer.h"
#include "world/region.h"

namespace {
constexpr int answerTimeout = 30000;
constexpr int renderTimeout = 120000;

// A 1.21 chunk whose bottom section is all `block`: its surface is at Y -49.
std::vector<char> flatChunk(int32_t x, int32_t z, const std::string& block) {
  std::vector<int64_t> heights(37, 0);
  for (size_t i = 0; i < 256; ++i) heights[i / 7] |= int64_t(16) << ((i % 7) * 9);  // 9-bit, 7 per word
  nbt::Compound section{{"Y", nbt::Byte(-4)},
                        {"block_states", nbt::Compound{{"palette", nbt::List(NBT::Compound, {nbt::Compound{
                                                            {"Name", nbt::String(block)}}})}}}};
  return nbt::zlib(nbt::document(nbt::Compound{
      {"DataVersion", nbt::Int(3955)}, {"xPos", nbt::Int(x)}, {"zPos", nbt::Int(z)}, {"yPos", nbt::Int(-4)},
      {"Status", nbt::String("minecraft:full")}, {"sections", nbt::List(NBT::Compound, {section})},
      {"Heightmaps", nbt::Compound{{"WORLD_SURFACE", nbt::LongArray(heights)}}}}));
}

// Three regions, each with a 4 x 4 block of chunks of one block type in its north-west corner.
struct TestRegion {
  int x, z;
  const char* block;
  QRgb colour;
};
const TestRegion kRegions[] = {
    {0, 0, "minecraft:stone", qRgb(0x80, 0x80, 0x80)},
    {1, 0, "minecraft:grass_block", qRgb(0x40, 0xa0, 0x30)},
    {-1, -1, "minecraft:sand", qRgb(0xe0, 0xd0, 0x90)},
};

void writeWorld(const QString& folder) {
  for (const TestRegion& r : kRegions) {
    RegionWriter region;
    for (int z = 0; z < 4; ++z)
      for (int x = 0; x < 4; ++x) region.add(x, z, flatChunk(r.x * 32 + x, r.z * 32 + z, r.block));
    region.write(QStringLiteral("%1/r.%2.%3.mca").arg(folder).arg(r.x).arg(r.z).toStdString());
  }
}

QImage solidRegion(QRgb colour) {
  QImage image(512, 512, QImage::Format_RGBA8888);
  image.fill(QColor::fromRgba(colour));
  return image;
}

// Records the URLs the desktop would open.
class UrlRecorder : public QObject {
  Q_OBJECT
public:
  QList<QUrl> opened;
public slots:
  void open(const QUrl& url) { opened << url; }
};

void wheel(QWidget* widget, QPoint at, int angle) {
  QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, angle), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}
}  // namespace

class TestMap : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    QVERIFY(home.isValid() && settingsDir.isValid() && work.isValid());
    QVERIFY(QDir().mkpath(home.path() + "/.minecraft/saves"));
    qputenv("APPDATA", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QCoreApplication::setOrganizationName("TerralynTest");
    QCoreApplication::setApplicationName("TerralynMapTest");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings().clear();
    world = work.path() + "/region";
    QVERIFY(QDir().mkpath(world));
    writeWorld(world);
    colours = work.path() + "/colours.conf";
    QFile file(colours);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (const TestRegion& r : kRegions)
      file.write(QStringLiteral("%1 = %2ff\n").arg(r.block).arg(r.colour & 0xffffff, 6, 16, QChar('0')).toUtf8());
    file.close();
    QDesktopServices::setUrlHandler("file", &urls, "open");
  }

  void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

  void screenAndBlockCoordinates_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPointF>("center");
    QTest::newRow("one to one") << 1.0 << QPointF(0, 0);
    QTest::newRow("zoomed in, negative") << 8.0 << QPointF(-1000.5, -33.25);
    QTest::newRow("overview") << 1.0 / 64 << QPointF(100000, -250000);
  }
  void screenAndBlockCoordinates() {
    QFETCH(double, scale);
    QFETCH(QPointF, center);
    MapTransform view{center, scale, QSizeF(800, 600)};
    QCOMPARE(view.toBlock({400, 300}), center);  // the middle of the view is the centre
    for (QPointF screen : {QPointF(0, 0), QPointF(799, 599), QPointF(123.5, 456.25)}) {
      const QPointF back = view.toScreen(view.toBlock(screen));
      QVERIFY(std::abs(back.x() - screen.x()) < 1e-6 && std::abs(back.y() - screen.y()) < 1e-6);
    }
    // One block is `scale` pixels across.
    QVERIFY(std::abs(view.toScreen(center + QPointF(1, 0)).x() - 400 - scale) < 1e-9);
    // Zooming keeps the block under the anchor in place, within the limits.
    const QPointF anchor(650, 120);
    const QPointF before = view.toBlock(anchor);
    view.zoomAround(anchor, 3, 1.0 / 128, 16);
    QCOMPARE(view.scale, std::min(16.0, scale * 3));
    const QPointF after = view.toBlock(anchor);
    QVERIFY(std::abs(after.x() - before.x()) < 1e-6 && std::abs(after.y() - before.y()) < 1e-6);
    view.zoomAround(anchor, 1e-9, 1.0 / 128, 16);
    QCOMPARE(view.scale, 1.0 / 128);
  }

  void fitShowsTheWholeWorld() {
    MapTransform view{{}, 1, QSizeF(800, 600)};
    const QRectF world(-512, -512, 1536, 1024);
    view.fit(world);
    QCOMPARE(view.center, world.center());
    QVERIFY(view.visibleBlocks().contains(world));
    QVERIFY(std::abs(view.scale - 0.95 * 800.0 / 1536) < 1e-9);  // the tighter side nearly fills
  }

  // Fit (Home) shows the main land: pieces of land far off with less than half the regions
  // of the largest are left out; gaps of a few empty regions join; pieces alike are all shown.
  void fitLeavesFarOffSpecksOut_data() {
    QTest::addColumn<QVector<QPoint>>("regions");
    QTest::addColumn<int>("drawnSide");  // blocks drawn in each region's north-west corner
    QTest::addColumn<QRectF>("fitted");
    const QVector<QPoint> main{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    QTest::newRow("a region far off") << (main + QVector<QPoint>{{102, 0}}) << 512 << QRectF(0, 0, 1024, 1024);
    QTest::newRow("far off, west and north") << (main + QVector<QPoint>{{-90, -40}}) << 512 << QRectF(0, 0, 1024, 1024);
    QTest::newRow("two alike far apart") << QVector<QPoint>{{0, 0}, {102, 0}} << 512 << QRectF(0, 0, 103 * 512, 512);
    QTest::newRow("a gap of three regions joins") << QVector<QPoint>{{0, 0}, {1, 0}, {2, 0}, {6, 0}} << 512
                                                  << QRectF(0, 0, 7 * 512, 512);
    QTest::newRow("the land drawn, not its regions") << (main + QVector<QPoint>{{102, 0}}) << 64
                                                     << QRectF(0, 0, 512 + 64, 512 + 64);
  }
  void fitLeavesFarOffSpecksOut() {
    QFETCH(QVector<QPoint>, regions);
    QFETCH(int, drawnSide);
    QFETCH(QRectF, fitted);
    QTemporaryDir cache;
    MapTiles tiles(cache.path());
    QImage corner(512, 512, QImage::Format_RGBA8888);
    corner.fill(Qt::transparent);
    for (int z = 0; z < drawnSide; ++z)
      for (int x = 0; x < drawnSide; ++x) corner.setPixelColor(x, z, QColor(0x40, 0xa0, 0x30));
    for (const QPoint& region : regions) tiles.addRegion(region.x(), region.y(), corner);
    QCOMPARE(tiles.mainLandBlocks(), fitted);

    // In a window: Home fits that land, and panning still reaches the specks left out.
    MapView view(&tiles);
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.zoomBy(8);
    QTest::keyClick(&view, Qt::Key_Home);
    const QRectF visible = view.transform().visibleBlocks();
    QVERIFY2(visible.contains(fitted) && (visible.width() < fitted.width() * 1.5 || visible.height() < fitted.height() * 1.5),
             qPrintable(QString("%1,%2 %3x%4").arg(visible.x()).arg(visible.y()).arg(visible.width()).arg(visible.height())));
    QVERIFY(view.transform().center == fitted.center());
  }

  void pyramidAveragesByAlpha() {
    QTemporaryDir cache;
    MapTiles tiles(cache.path());
    tiles.addRegion(0, 0, solidRegion(qRgb(200, 100, 0)));
    QImage half = solidRegion(qRgba(0, 0, 0, 0));
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; x += 2) half.setPixelColor(x, y, QColor(0, 0, 200));  // every other column
    tiles.addRegion(-1, 0, half);
    QCOMPARE(tiles.regionCount(), 2);
    QCOMPARE(tiles.regionBounds(), QRect(-1, 0, 2, 1));
    QVERIFY(tiles.topLevel() >= 1);
    // Level 1 tile (-1, 0) holds regions -2..-1; (0, 0) holds 0..1.
    const QImage west = tiles.tile({1, -1, 0}), east = tiles.tile({1, 0, 0});
    QVERIFY(!west.isNull() && !east.isNull());
    // Region -1 is the east half of tile -1: its pixels are blue at half alpha, not darkened
    // (tiles hold plain RGBA, so pixel() gives the colour itself).
    const QRgb mixed = west.pixel(300, 10);
    QCOMPARE(qAlpha(mixed), 128);
    QVERIFY2(qRed(mixed) == 0 && qGreen(mixed) == 0 && std::abs(qBlue(mixed) - 200) <= 1, qPrintable(QString::number(mixed, 16)));
    QCOMPARE(qAlpha(west.pixel(100, 10)), 0);  // region -2 does not exist
    QCOMPARE(east.pixel(10, 10), qRgb(200, 100, 0));
    QCOMPARE(qAlpha(east.pixel(300, 10)), 0);
    // The level shown for a zoom: fine enough, never past the top.
    QCOMPARE(tiles.levelFor(0.25), 0);
    QCOMPARE(tiles.levelFor(1.9), 0);
    QCOMPARE(tiles.levelFor(2), 1);
    QCOMPARE(tiles.levelFor(1e9), tiles.topLevel());
  }

  void pyramidIsTheWebMapsDownSample() {
    // Any picture: the level-1 quarter a region becomes is what halveImage makes of it,
    // pixel for pixel, as in the web map's tiles.
    QImage region(512, 512, QImage::Format_RGBA8888);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x)
        region.setPixelColor(x, y, QColor((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255, ((x + y) % 5) * 60));
    QTemporaryDir cache;
    MapTiles tiles(cache.path());
    tiles.addRegion(1, 1, region);
    std::vector<Pixel> pixels(512 * 512);
    for (int y = 0; y < 512; ++y)
      std::memcpy(&pixels[std::size_t(y) * 512], region.constScanLine(y), 512 * sizeof(Pixel));
    const std::vector<Pixel> half = halveImage(pixels, 512, 512);
    const QImage parent = tiles.tile({1, 0, 0});
    QCOMPARE(parent.format(), QImage::Format_RGBA8888);
    int wrong = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const Pixel& got = reinterpret_cast<const Pixel*>(parent.constScanLine(256 + y))[256 + x];
        if (got != half[std::size_t(y) * 256 + std::size_t(x)]) ++wrong;
      }
    QCOMPARE(wrong, 0);
    QCOMPARE(qAlpha(parent.pixel(10, 10)), 0);  // the other quarters: no region there
  }

  void theMapsOnDiskStayUnderTheirCap() {
    QTemporaryDir root;
    // Four kept maps of 100 bytes of tiles each (index time: a day apart, "a" the oldest),
    // and a folder that is not a map.
    const QString names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
      QDir(root.path()).mkpath(names[i] + "/g1");
      QFile tile(root.path() + "/" + names[i] + "/g1/0.0.0.png");
      QVERIFY(tile.open(QIODevice::WriteOnly));
      tile.write(QByteArray(100, 'x'));
      tile.close();
      QFile index(root.path() + "/" + names[i] + "/map.index");
      QVERIFY(index.open(QIODevice::WriteOnly));
      index.write("terralyn-map 1 g1\n0 0 0\n");  // 24 bytes
      index.close();
      QVERIFY(index.open(QIODevice::ReadWrite));
      QVERIFY(index.setFileTime(QDateTime::currentDateTime().addDays(i - 10), QFileDevice::FileModificationTime));
    }
    // Tiles of a render given up beside "d"'s map: left over, they go first.
    QDir(root.path()).mkpath("d/g2");
    QFile leftOver(root.path() + "/d/g2/0.0.0.png");
    QVERIFY(leftOver.open(QIODevice::WriteOnly));
    leftOver.write(QByteArray(50, 'x'));
    leftOver.close();
    QFile notes(root.path() + "/b/notes.txt");  // not ours: stays, and so does its folder
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    QDir(root.path()).mkpath("other");
    // "a" is the oldest but is the one shown: "b" and "c" go to bring 4 x 124 bytes under 250.
    const qint64 removed = MapTiles::trimCaches(root.path(), 250, root.path() + "/a");
    QCOMPARE(removed, qint64(50 + 2 * 124));
    QVERIFY(!QDir(root.path() + "/d/g2").exists());
    QVERIFY(QFile::exists(root.path() + "/a/map.index"));
    QVERIFY(!QFile::exists(root.path() + "/b/g1/0.0.0.png"));
    QVERIFY(QFile::exists(root.path() + "/b/notes.txt"));
    QVERIFY(!QDir(root.path() + "/c").exists());
    QVERIFY(QFile::exists(root.path() + "/d/map.index"));
    QVERIFY(QDir(root.path() + "/other").exists());
    // Under the cap: nothing more goes. Opening a map makes it the most recently used.
    QCOMPARE(MapTiles::trimCaches(root.path(), 250, QString()), qint64(0));
    {
      MapTiles tiles{QString()};
      tiles.open(root.path() + "/a");
      QCOMPARE(MapTiles::trimCaches(root.path(), 130, QString()), qint64(124));
      QVERIFY(QFile::exists(root.path() + "/a/map.index"));
      QVERIFY(!QFile::exists(root.path() + "/d/map.index"));
      // The cap holds for the map on screen too: over it, it is no longer kept for next time,
      // but its tiles stay while it is shown.
      QCOMPARE(MapTiles::trimCaches(root.path(), 100, root.path() + "/a"), qint64(124));
      QVERIFY(!QFile::exists(root.path() + "/a/map.index"));
      QVERIFY(QFile::exists(root.path() + "/a/g1/0.0.0.png"));
    }
    // Once nothing shows it, they are left over.
    QCOMPARE(MapTiles::trimCaches(root.path(), 100, QString()), qint64(100));
    QVERIFY(!QDir(root.path() + "/a").exists());
  }

  void overTheBudgetTilesSpillAndComeBack() {
    QTemporaryDir cache;
    const qint64 tileBytes = 512 * 512 * 4;
    MapTiles tiles(cache.path() + "/spill", 3 * tileBytes);
    for (int z = 0; z < 4; ++z)
      for (int x = 0; x < 4; ++x) tiles.addRegion(x, z, solidRegion(qRgb(x * 60, z * 60, 7)));
    QVERIFY2(tiles.bytesInMemory() <= 3 * tileBytes, qPrintable(QString::number(tiles.bytesInMemory())));
    QVERIFY(!QDir(cache.path() + "/spill/" + tiles.generation()).entryList({"*.png"}).isEmpty());
    // Every region reads back as it was given.
    for (int z = 0; z < 4; ++z)
      for (int x = 0; x < 4; ++x) QCOMPARE(tiles.tile({0, x, z}).pixel(5, 5), qRgb(x * 60, z * 60, 7));
    QVERIFY(tiles.bytesInMemory() <= 3 * tileBytes);
    // Kept whole for the next time.
    QVERIFY(tiles.persist());
    MapTiles again(QString(), 2 * tileBytes);
    QVERIFY(again.open(cache.path() + "/spill"));
    QCOMPARE(again.regionCount(), 16);
    QCOMPARE(again.regionBounds(), QRect(0, 0, 4, 4));
    QCOMPARE(again.tile({0, 3, 2}).pixel(0, 0), qRgb(180, 120, 7));
    QCOMPARE(again.tile({2, 0, 0}).pixel(511, 511), qRgb(180, 180, 7));  // level 2: 4 x 4 regions
    // A folder without an index shows nothing.
    QTemporaryDir empty;
    QVERIFY(!again.open(empty.path()));
    QCOMPARE(again.regionCount(), 0);
  }

  // A map larger than the memory budget: a frame reads back from the disk only what its
  // time allows (here one tile), draws the rest from a coarser tile held in memory, and the
  // frames that follow read the rest.
  void aFrameReadsSpilledTilesWithinItsBudget() {
    QTemporaryDir cache;
    const qint64 tileBytes = 512 * 512 * 4;
    MapTiles tiles(cache.path() + "/spill", 6 * tileBytes);
    for (int z = 0; z < 4; ++z)
      for (int x = 0; x < 4; ++x) tiles.addRegion(x, z, solidRegion(qRgb(x * 60, z * 60, 7)));
    const std::vector<MapTiles::Key> middle{{0, 1, 1}, {0, 2, 1}, {0, 1, 2}, {0, 2, 2}};
    const auto held = [&] {
      return std::count_if(middle.begin(), middle.end(), [&](const MapTiles::Key& key) { return !tiles.heldTile(key).isNull(); });
    };
    QCOMPARE(held(), 0);  // written early, spilled since
    MapView view(&tiles);
    view.setLoadBudget(0);
    view.resize(1024, 1024);
    view.oneToOne();
    view.centerOn({1024, 1024});  // the four middle regions, a quarter of the view each
    const auto shows = [](const QImage& frame) {
      return frame.pixel(256, 256) == qRgb(60, 60, 7) && frame.pixel(768, 256) == qRgb(120, 60, 7) &&
             frame.pixel(256, 768) == qRgb(60, 120, 7) && frame.pixel(768, 768) == qRgb(120, 120, 7);
    };
    const QImage first = view.grab().toImage();
    QCOMPARE(held(), 1);
    QVERIFY(shows(first));  // the three not read yet stand in from the level above
    for (int frame = 0; frame < 3; ++frame) view.grab();
    QCOMPARE(held(), 4);
    QVERIFY(shows(view.grab().toImage()));
  }

  void writesAnAreaOfALevel() {
    QTemporaryDir cache;
    MapTiles tiles(cache.path());
    tiles.addRegion(-1, 0, solidRegion(qRgb(10, 20, 30)));
    tiles.addRegion(0, 0, solidRegion(qRgb(40, 50, 60)));
    const QString path = cache.path() + "/area.png";
    tiles.write(path, 0, QRect(-3, 500, 6, 20));  // across the region border, into the void below
    const auto png = readPng(path.toStdString());
    QVERIFY(png);
    QCOMPARE(png->width, 6u);
    QCOMPARE(png->height, 20u);
    QCOMPARE(png->at(2, 0), glm::u8vec4(10, 20, 30, 255));
    QCOMPARE(png->at(3, 0), glm::u8vec4(40, 50, 60, 255));
    QCOMPARE(png->at(3, 19), glm::u8vec4(0, 0, 0, 0));  // z 519: no region there
    QVERIFY_EXCEPTION_THROWN(tiles.write(cache.path() + "/no/such/folder.png", 0, QRect(0, 0, 4, 4)), Error);
  }

  void renderShowsTheMapAndSaysWhatWasWritten() {
    TerralynQt window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    typePath(child<BrowseFile>(&window, "customPath"), world);
    QVERIFY(answered(&window));
    typePath(child<BrowseFile>(&window, "colorsPath"), colours, false);
    const QString image = work.path() + "/map.png";
    typePath(child<BrowseFile>(&window, "outputPath"), image, false);
    child<QSpinBox>(&window, "threadCount")->setValue(2);
    child<QCheckBox>(&window, "optionCrop")->setChecked(false);  // whole regions, as the map shows them
    MapView* view = window.mapView();
    QVERIFY(view->isVisible());

    auto* dialog = window.findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    QTest::mouseClick(child<QPushButton>(&window, "render"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && dialog->outcome().reported, renderTimeout);
    QVERIFY2(dialog->outcome().ok, qPrintable(dialog->outcome().error));
    QTRY_COMPARE_WITH_TIMEOUT(window.mapTiles()->regionCount(), 3, 5000);
    QCOMPARE(window.mapTiles()->regionBounds(), QRect(-1, -1, 3, 2));

    // The panel says what was written, with buttons that hand it to the desktop.
    auto* summary = child<QFrame>(&window, "renderSummary");
    QTRY_VERIFY(summary->isVisible());
    const QString text = child<QLabel>(&window, "renderSummaryText")->text();
    QVERIFY2(text.contains(image) && text.contains("1536 \u00d7 1024 pixels") && text.contains("48 chunks rendered, 0 failed"),
             qPrintable(text));
    urls.opened.clear();
    QTest::mouseClick(child<QPushButton>(&window, "openImage"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&window, "showInFolder"), Qt::LeftButton);
    QCOMPARE(urls.opened, (QList<QUrl>{QUrl::fromLocalFile(image), QUrl::fromLocalFile(work.path())}));

    // Whole world in view: the stone region's first block shows the rendered colour.
    view->fitToWindow();
    QApplication::processEvents();
    const auto png = readPng(image.toStdString());
    QVERIFY(png);
    const QPoint stone = view->transform().toScreen({8.5, 8.5}).toPoint();
    const glm::u8vec4 expected = png->at(512 + 8, 512 + 8);
    QCOMPARE(view->grab().toImage().pixel(stone), qRgb(expected.r, expected.g, expected.b));

    // The block under the cursor, in the status bar, read back from the world.
    auto* position = child<QLabel>(&window, "mapPosition");
    for (int i = 0; i < 12; ++i) wheel(view, stone, 120);  // zoom in on the stone region
    view->centerOn({21.5, 37.5});
    const QPointF center = view->transform().toScreen({21.5, 37.5});
    QTest::mouseMove(view, center.toPoint());
    QTRY_COMPARE(position->text(),
                 QString("Block 21, 37 \u00b7 chunk 1, 2 \u00b7 region 0, 0 \u00b7 minecraft:stone at Y -49"));
    view->fitToWindow();
    for (int i = 0; i < 12; ++i) wheel(view, view->transform().toScreen({-500.5, -480.5}).toPoint(), 120);
    QTest::mouseMove(view, view->transform().toScreen({-500.5, -480.5}).toPoint());
    QTRY_COMPARE(position->text(),
                 QString("Block -501, -481 \u00b7 chunk -32, -31 \u00b7 region -1, -1 \u00b7 minecraft:sand at Y -49"));
    // Outside the chunks: coordinates only.
    view->fitToWindow();
    for (int i = 0; i < 12; ++i) wheel(view, view->transform().toScreen({80.5, 30.5}).toPoint(), 120);
    const QPoint empty = view->transform().toScreen({80.5, 30.5}).toPoint();
    QTest::mouseMove(view, empty);
    QTRY_COMPARE(position->text(), QString("Block 80, 30 \u00b7 chunk 5, 1 \u00b7 region 0, 0"));

    // The wheel zooms around the cursor: the block under it stays under it.
    const QPoint cursor(view->width() / 3, view->height() / 2);
    const QPointF before = view->transform().toBlock(cursor);
    const double scale = view->transform().scale;
    wheel(view, cursor, 120);
    QVERIFY(view->transform().scale > scale * 1.2);
    const QPointF after = view->transform().toBlock(cursor);
    QVERIFY(std::abs(after.x() - before.x()) < 1e-6 && std::abs(after.y() - before.y()) < 1e-6);
    // Far enough in: 8 screen pixels per block and more; far enough out: the whole world.
    for (int i = 0; i < 60; ++i) wheel(view, cursor, 120);
    QVERIFY(view->transform().scale >= 8);
    QCOMPARE(view->level(), 0);
    for (int i = 0; i < 80; ++i) wheel(view, cursor, -120);
    QVERIFY(view->transform().visibleBlocks().contains(QRectF(-512, -512, 1536, 1024)));
    QVERIFY(view->level() >= 1);

    // Dragging moves the map with the mouse.
    view->fitToWindow();
    const QPointF grabbed = view->transform().toBlock(QPointF(200, 200));
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(200, 200));
    // Moves with the button held (QTest's own mouseMove moves the cursor with no button).
    for (QPoint at : {QPoint(260, 230), QPoint(300, 250)}) {
      QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(300, 250));
    const QPointF moved = view->transform().toBlock(QPointF(300, 250));
    QVERIFY2(std::abs(moved.x() - grabbed.x()) < 1e-6 && std::abs(moved.y() - grabbed.y()) < 1e-6,
             qPrintable(QString("%1,%2 vs %3,%4").arg(moved.x()).arg(moved.y()).arg(grabbed.x()).arg(grabbed.y())));
    // Keys: Home fits again, 1 shows one block per pixel.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_1);
    QCOMPARE(view->transform().scale, 1.0 / view->devicePixelRatioF());
    QTest::keyClick(view, Qt::Key_Home);
    // What was drawn fills the view, not the grid of regions around it (4 x 4 chunks in
    // each region's north-west corner).
    const QRectF land(-512, -512, 512 + 576, 512 + 64);
    QVERIFY(view->transform().visibleBlocks().contains(land));
    QVERIFY(view->transform().visibleBlocks().width() < 1.2 * land.width() ||
            view->transform().visibleBlocks().height() < 1.2 * land.height());
    QCOMPARE(window.mapTiles()->drawnBlocks(), land);

    // Save the visible area at the detail shown.
    for (int i = 0; i < 8; ++i) wheel(view, view->transform().toScreen({256, 256}).toPoint(), 120);
    const QRectF visible = view->transform().visibleBlocks();
    const QString saved = work.path() + "/visible.png";
    QVERIFY(window.saveMapImage(saved, true));
    const auto area = readPng(saved.toStdString());
    QVERIFY(area);
    const double perPixel = double(1 << view->level());
    QVERIFY(std::abs(area->width - visible.width() / perPixel) <= 2);
    QVERIFY(std::abs(area->height - visible.height() / perPixel) <= 2);

    if (!qEnvironmentVariableIsEmpty("TERRALYN_SCREENSHOTS")) {
      view->fitToWindow();
      QTest::mouseMove(view, view->transform().toScreen({21.5, 37.5}).toPoint());
      QTest::qWait(100);
      window.grab().save(qEnvironmentVariable("TERRALYN_SCREENSHOTS") + "/screenshot-map.png");
    }

    // Rendering again onto the same image asks first; Cancel keeps it as it is.
    const QByteArray before2 = readAll(image);
    QTest::mouseClick(child<QPushButton>(&window, "render"), Qt::LeftButton);
    QMessageBox* confirm = nullptr;
    QTRY_VERIFY((confirm = window.findChild<QMessageBox*>("confirmOverwrite")));
    QVERIFY(confirm->text().contains(image));
    QTest::mouseClick(confirm->button(QMessageBox::Cancel), Qt::LeftButton);
    QTest::qWait(200);
    QVERIFY(done.size() == 1 && dialog->isHidden());
    QCOMPARE(readAll(image), before2);
  }

  // The world and dimension shown when the window closed come back, with the map of their
  // last render.
  void theLastWorldAndItsMapComeBack() {
    TerralynQt window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(child<BrowseFile>(&window, "customPath")->path(), world, answerTimeout);
    QVERIFY(answered(&window));
    QTRY_COMPARE(child<QComboBox>(&window, "worldDimension")->currentText(), QString("Region files"));
    QTRY_COMPARE(window.mapTiles()->regionCount(), 3);
    QCOMPARE(window.mapTiles()->regionBounds(), QRect(-1, -1, 3, 2));
  }

  // The map is kept compressed in the user's cache folder, never beside the settings (a
  // region's tile was a megabyte of raw pixels there).
  void theMapIsKeptCompressedInTheCacheFolder() {
    const QString folder = TerralynQt::mapFolder(world);
    QVERIFY2(folder.startsWith(home.path() + "/.cache/"), qPrintable(folder));
    QVERIFY(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/"));
    QVERIFY(QFile::exists(folder + "/map.index"));
    QDirIterator files(folder, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    int tiles = 0;
    while (files.hasNext()) {
      files.next();
      ++tiles;
      // Flat colour with a few chunks drawn: a few kilobytes compressed.
      QVERIFY2(files.fileInfo().size() < 32 * 1024, qPrintable(files.filePath()));
    }
    QVERIFY(tiles >= 3);
    QVERIFY(!QDir(QFileInfo(QSettings().fileName()).absolutePath() + "/maps").exists());
  }

  // A new render draws over the kept map; given up, it leaves that map on screen and on disk.
  // A render of the dimension on screen keeps where the user was and how close: the view
  // neither refits while the regions arrive nor when the render completes.
  void aReRenderKeepsTheZoomAndCentre() {
    TerralynQt window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    typePath(child<BrowseFile>(&window, "customPath"), world);
    QVERIFY(answered(&window));
    typePath(child<BrowseFile>(&window, "colorsPath"), colours, false);
    auto* progress = window.findChild<Render*>();
    QSignalSpy done(progress, &Render::done);
    auto renderInto = [&](const QString& name) {
      typePath(child<BrowseFile>(&window, "outputPath"), work.path() + "/" + name, false);
      const int before = done.count();
      QTest::mouseClick(child<QPushButton>(&window, "render"), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(done.count() > before && progress->outcome().reported, renderTimeout);
      QVERIFY2(progress->outcome().ok, qPrintable(progress->outcome().error));
    };
    if (window.mapTiles()->regionCount() != 3) renderInto("kept-first.png");
    QTRY_COMPARE(window.mapTiles()->regionCount(), 3);
    MapView* view = window.mapView();
    view->setFocus();
    for (int i = 0; i < 6; ++i) QTest::keyClick(view, Qt::Key_Plus);
    for (int i = 0; i < 3; ++i) QTest::keyClick(view, Qt::Key_Right);
    const MapTransform chosen = view->transform();
    QVERIFY(chosen.scale > 0.5);

    // Regions arriving leave the view where it is ...
    int regionsSeen = 0;
    connect(&window, &TerralynQt::regionFinished, this, [&] {
      ++regionsSeen;
      QCOMPARE(view->transform().center, chosen.center);
    }, Qt::QueuedConnection);
    renderInto("kept-second.png");
    QTRY_COMPARE(regionsSeen, 3);
    QCOMPARE(window.mapTiles()->regionCount(), 3);
    // ... and so does the render's end, with the panel of what was written above the map.
    QTRY_VERIFY(child<QFrame>(&window, "renderSummary")->isVisible());
    QCOMPARE(view->transform().center, chosen.center);
    QCOMPARE(view->transform().scale, chosen.scale);
  }

  void aReRenderGivenUpKeepsTheMap() {
    TerralynQt window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    typePath(child<BrowseFile>(&window, "customPath"), world);
    QVERIFY(answered(&window));
    QTRY_COMPARE(window.mapTiles()->regionCount(), 3);
    typePath(child<BrowseFile>(&window, "colorsPath"), colours, false);
    typePath(child<BrowseFile>(&window, "outputPath"), work.path() + "/given-up.png", false);
    MapView* view = window.mapView();
    view->fitToWindow();
    QPoint stone = view->transform().toScreen({8.5, 8.5}).toPoint();
    const QRgb kept = view->grab().toImage().pixel(stone);
    QCOMPARE(kept, kRegions[0].colour);

    // The render waits for region files while every open-file permit is taken.
    std::vector<std::unique_ptr<AnvilRegion>> permits;
    while (openRegionPermitsFree() > 0) {
      permits.push_back(std::make_unique<AnvilRegion>(int32_t(permits.size()), 0));
      permits.back()->open(work.path().toStdString());  // no such file: the permit stays taken
    }
    auto* dialog = window.findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    QTest::mouseClick(child<QPushButton>(&window, "render"), Qt::LeftButton);
    QTest::qWait(300);
    // The progress panel above the map took some of its height.
    QCOMPARE(window.mapTiles()->regionCount(), 3);
    stone = view->transform().toScreen({8.5, 8.5}).toPoint();
    QCOMPARE(view->grab().toImage().pixel(stone), kept);
    QTest::mouseClick(child<QPushButton>(dialog, "cancel"), Qt::LeftButton);
    permits.clear();
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && dialog->outcome().reported, renderTimeout);
    QVERIFY2(dialog->outcome().cancelled, qPrintable(dialog->outcome().error + " " + dialog->outcome().summary));
    QCOMPARE(window.mapTiles()->regionCount(), 3);
    QTRY_VERIFY(dialog->isHidden());
    stone = view->transform().toScreen({8.5, 8.5}).toPoint();
    QCOMPARE(view->grab().toImage().pixel(stone), kept);
    // On disk as it was: a restart shows it, and the tiles of the render given up go.
    MapTiles again{QString()};
    QVERIFY(again.open(TerralynQt::mapFolder(world)));
    QCOMPARE(again.regionCount(), 3);
    QCOMPARE(again.tile({0, 0, 0}).pixel(8, 8), kept);
    QTRY_COMPARE(QDir(TerralynQt::mapFolder(world)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
  }

  // The status line follows keys, zoom and the slice, not only the mouse: it names what is
  // under the cursor now.
  void theStatusBarFollowsKeysZoomAndTheSlice() {
    TerralynQt window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    typePath(child<BrowseFile>(&window, "customPath"), world);
    QVERIFY(answered(&window));
    QTRY_COMPARE(window.mapTiles()->regionCount(), 3);
    MapView* view = window.mapView();
    auto* position = child<QLabel>(&window, "mapPosition");
    view->fitToWindow();
    for (int i = 0; i < 14; ++i) wheel(view, view->transform().toScreen({8.5, 8.5}).toPoint(), 120);
    const QPoint at = view->transform().toScreen({8.5, 8.5}).toPoint();
    QTest::mouseMove(view, at);
    QTRY_VERIFY2(position->text().startsWith("Block 8, 8 "), qPrintable(position->text()));
    // An arrow key moves the map under a cursor that stays put.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Right);
    const QPointF now = view->transform().toBlock(at);
    const QString expected = QString("Block %1, 8 ").arg(qint64(std::floor(now.x())));
    QVERIFY2(position->text().startsWith(expected), qPrintable(position->text() + " / " + expected));
    // Zooming out by key changes the block under it too.
    QTest::keyClick(view, Qt::Key_Minus);
    const QPointF zoomed = view->transform().toBlock(at);
    QVERIFY2(position->text().startsWith(QString("Block %1, %2 ").arg(qint64(std::floor(zoomed.x())))
                                             .arg(qint64(std::floor(zoomed.y())))),
             qPrintable(position->text()));
    // Back over the stone: the surface, then under a slice the block at the cut.
    view->centerOn({8.5, 8.5});
    QTest::mouseMove(view, view->transform().toScreen({8.5, 8.5}).toPoint());
    QTRY_VERIFY2(position->text().endsWith("minecraft:stone at Y -49"), qPrintable(position->text()));
    child<QSlider>(&window, "sliceAmount")->setValue(-55);
    child<QGroupBox>(&window, "slice")->setChecked(true);
    QVERIFY2(position->text().endsWith("minecraft:stone at Y -55"), qPrintable(position->text()));
    child<QGroupBox>(&window, "slice")->setChecked(false);
    QVERIFY2(position->text().endsWith("minecraft:stone at Y -49"), qPrintable(position->text()));
  }

  void aDroppedFolderOpensWithItsMap() {
    QSettings().clear();
    TerralynQt window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    QCOMPARE(window.mapTiles()->regionCount(), 0);
    // The folder dropped onto the window, as from a file manager.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(world)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QCOMPARE(child<BrowseFile>(&window, "customPath")->path(), world);
    QVERIFY(answered(&window));
    QCOMPARE(child<QComboBox>(&window, "worldDimension")->currentText(), QString("Region files"));
    QTRY_COMPARE(window.mapTiles()->regionCount(), 3);
    // Anything but one folder is refused.
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(colours)});
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QApplication::sendEvent(&window, &refused);
    QVERIFY(!refused.isAccepted());
  }

  // Go to... centres a block and marks it; Spawn goes to the world spawn where the level.dat
  // records one, and says why not elsewhere; panning stops before the land leaves the view.
  void goToSpawnAndThePanBorder() {
    const QString spawned = work.path() + "/spawned";
    QVERIFY(QDir().mkpath(spawned + "/region"));
    writeWorld(spawned + "/region");
    const std::vector<char> level = nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{
        {"LevelName", nbt::String("Spawned")}, {"SpawnX", nbt::Int(40)}, {"SpawnY", nbt::Int(70)}, {"SpawnZ", nbt::Int(20)}}}}));
    QFile file(spawned + "/level.dat");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(level.data(), qint64(level.size())) == qint64(level.size()));
    file.close();

    TerralynQt window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    auto* spawn = child<QPushButton>(&window, "mapSpawn");
    auto* goTo = child<QPushButton>(&window, "mapGoTo");
    // A bare region folder records no spawn, and the button says so.
    typePath(child<BrowseFile>(&window, "customPath"), world);
    QVERIFY(answered(&window));
    QVERIFY(!spawn->isEnabled());
    QVERIFY2(spawn->toolTip().contains("Only a world's level.dat records the spawn"), qPrintable(spawn->toolTip()));
    QVERIFY(goTo->isEnabled());

    typePath(child<BrowseFile>(&window, "customPath"), spawned);
    QVERIFY(answered(&window));
    typePath(child<BrowseFile>(&window, "colorsPath"), colours, false);
    typePath(child<BrowseFile>(&window, "outputPath"), work.path() + "/spawned.png", false);
    child<QSpinBox>(&window, "threadCount")->setValue(2);
    auto* progress = window.findChild<Render*>();
    QSignalSpy done(progress, &Render::done);
    QTest::mouseClick(child<QPushButton>(&window, "render"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && progress->outcome().reported, renderTimeout);
    QVERIFY2(progress->outcome().ok, qPrintable(progress->outcome().error));
    QTRY_COMPARE_WITH_TIMEOUT(window.mapTiles()->regionCount(), 3, 5000);
    MapView* view = window.mapView();

    QVERIFY(spawn->isEnabled());
    QTest::mouseClick(spawn, Qt::LeftButton);
    QCOMPARE(view->transform().center, QPointF(40.5, 20.5));
    QVERIFY(view->transform().scale >= 1);
    // The status line names the block gone to when the cursor rests on the middle.
    QTest::mouseMove(view, view->transform().toScreen({40.5, 20.5}).toPoint());
    QTRY_VERIFY(child<QLabel>(&window, "mapPosition")->text().startsWith("Block 40, 20 "));

    // Go to, typed as the game's F3 screen shows a position.
    auto typeGoTo = [&](const QString& text) {
      QTest::mouseClick(goTo, Qt::LeftButton);
      QInputDialog* ask = nullptr;
      QTRY_VERIFY((ask = window.findChild<QInputDialog*>("goToDialog")) && ask->isVisible());
      auto* edit = ask->findChild<QLineEdit*>();
      edit->selectAll();
      QTest::keyClicks(edit, text);
      QTest::keyClick(edit, Qt::Key_Return);
      QTRY_VERIFY(!window.findChild<QInputDialog*>("goToDialog"));
    };
    typeGoTo("-500, -480");
    QCOMPARE(view->transform().center, QPointF(-499.5, -479.5));
    if (!qEnvironmentVariableIsEmpty("TERRALYN_SCREENSHOTS"))
      window.grab().save(qEnvironmentVariable("TERRALYN_SCREENSHOTS") + "/goto.png");
    typeGoTo("north");
    QCOMPARE(view->transform().center, QPointF(-499.5, -479.5));
    QVERIFY2(window.statusBar()->currentMessage().contains("is not a block's X and Z"),
             qPrintable(window.statusBar()->currentMessage()));

    // Panning far away stops with land still in view, whichever way.
    const QRectF land(-512, -512, 512 + 576, 512 + 64);
    view->setFocus();
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Down, Qt::Key_Right, Qt::Key_Up}) {
      for (int i = 0; i < 300; ++i) QTest::keyClick(view, key);
      const QRectF visible = view->transform().visibleBlocks();
      const QRectF shown = visible.intersected(land);  // at the border: a tenth of the view across
      QVERIFY2(visible.intersects(land) && shown.width() * shown.height() <= 0.11 * visible.width() * visible.height(),
               qPrintable(QString("%1: %2,%3 %4x%5").arg(key).arg(visible.x()).arg(visible.y()).arg(visible.width()).arg(visible.height())));
    }
  }

private:
  // The world list has been read, and no query is outstanding.
  static bool answered(TerralynQt* window) {
    auto* custom = child<BrowseFile>(window, "customPath");
    auto* saves = child<QComboBox>(window, "worldSaves");
    // (The list names the folder on screen once one is chosen.)
    return QTest::qWaitFor([&] { return saves->count() > 0 && custom->isEnabled(); }, answerTimeout);
  }
  static QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir home, settingsDir, work;
  QString world, colours;
  UrlRecorder urls;
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestMap test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_map.moc"
