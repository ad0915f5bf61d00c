// Markers over the desktop map, in a real window with a world built in code: the spawn, the
// player of this dimension, a sign and a named banner drawn in their colours; hovering one
// shows its text (markup stays text); the Markers menu hides a kind and the choice is kept
// after a restart; the list goes to a marker; a damaged player file is a note in the status
// bar, never a dialog; players of another dimension are not listed.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include "gui_test_support.h"
#include "gui/browse_file.h"
#include "gui/map_markers.h"
#include "gui/map_tiles.h"
#include "gui/map_view.h"
#include "gui/markers_panel.h"
#include "gui/render_progress.h"
#include "gui/terralyn_qt.h"
#include "nbt_writer.h"
#include "region_writer.h"

namespace {
constexpr int answerTimeout = 30000;
constexpr int renderTimeout = 120000;

void writeFile(const QString& path, const std::vector<char>& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
    qFatal("cannot write %s", qPrintable(path));
}

std::vector<char> bytes(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

// A 1.21 chunk of stone whose surface is at Y -49, with the given block entities.
std::vector<char> stoneChunk(int32_t x, int32_t z, const std::vector<nbt::Node>& blockEntities = {}) {
  std::vector<int64_t> heights(37, 0);
  for (size_t i = 0; i < 256; ++i) heights[i / 7] |= int64_t(16) << ((i % 7) * 9);
  nbt::Compound section{{"Y", nbt::Byte(-4)},
                        {"block_states", nbt::Compound{{"palette", nbt::List(NBT::Compound, {nbt::Compound{
                                                            {"Name", nbt::String("minecraft:stone")}}})}}}};
  return nbt::zlib(nbt::document(nbt::Compound{
      {"DataVersion", nbt::Int(3955)}, {"xPos", nbt::Int(x)}, {"zPos", nbt::Int(z)}, {"yPos", nbt::Int(-4)},
      {"Status", nbt::String("minecraft:full")}, {"sections", nbt::List(NBT::Compound, {section})},
      {"Heightmaps", nbt::Compound{{"WORLD_SURFACE", nbt::LongArray(heights)}}},
      {"block_entities", nbt::List(NBT::Compound, blockEntities)}}));
}

nbt::Node sign(int x, int y, int z, const std::vector<std::string>& lines) {
  std::vector<nbt::Node> messages;
  for (const std::string& line : lines) messages.push_back(nbt::String("\"" + line + "\""));
  return nbt::Compound{{"id", nbt::String("minecraft:sign")}, {"x", nbt::Int(x)}, {"y", nbt::Int(y)}, {"z", nbt::Int(z)},
                       {"front_text", nbt::Compound{{"messages", nbt::List(NBT::String, messages)}}}};
}

nbt::Node banner(int x, int y, int z, const std::string& name) {
  return nbt::Compound{{"id", nbt::String("minecraft:banner")}, {"x", nbt::Int(x)}, {"y", nbt::Int(y)},
                       {"z", nbt::Int(z)}, {"CustomName", nbt::String("\"" + name + "\"")}};
}

// The markers of the world below.
const QPointF kSpawn(8.5, 8.5), kPlayer(30.5, 50.5), kSign(20.5, 24.5), kBanner(40.5, 5.5);
const QRgb kSignColour = 0xc8a25a, kStone = 0x808080;  // as pixelAt gives them, without alpha

// One region of 4 x 4 stone chunks with a sign and a named banner; level.dat with the spawn
// and its player; a player in the nether; a damaged player file; usercache.json naming both.
void writeWorld(const QString& world) {
  RegionWriter region;
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < 4; ++x) {
      std::vector<nbt::Node> entities;
      if (x == 1 && z == 1) entities.push_back(sign(20, -49, 24, {"Home", "<b>base</b>", "", ""}));
      if (x == 2 && z == 0) entities.push_back(banner(40, -49, 5, "Gate"));
      region.add(x, z, stoneChunk(x, z, entities));
    }
  QDir().mkpath(world + "/region");
  region.write((world + "/region/r.0.0.mca").toStdString());
  const nbt::Compound player{{"UUIDMost", nbt::Long(0x069a79f444e94726)},
                             {"UUIDLeast", nbt::Long(int64_t(0xa5befca90e38aaf5ULL))},
                             {"Dimension", nbt::String("minecraft:overworld")},
                             {"Pos", nbt::List(NBT::Double, {nbt::Double(30.2), nbt::Double(64), nbt::Double(50.7)})}};
  writeFile(world + "/level.dat",
            nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{
                {"LevelName", nbt::String("Marked")}, {"SpawnX", nbt::Int(8)}, {"SpawnY", nbt::Int(-48)},
                {"SpawnZ", nbt::Int(8)}, {"Player", player}}}})));
  writeFile(world + "/playerdata/ec561538-f3fd-461d-aff5-086b22154bce.dat",
            nbt::gzip(nbt::document(nbt::Compound{
                {"Dimension", nbt::String("minecraft:the_nether")},
                {"Pos", nbt::List(NBT::Double, {nbt::Double(1), nbt::Double(70), nbt::Double(3)})}})));
  writeFile(world + "/playerdata/0000000b-0000-0000-0000-0000000000bd.dat", bytes("not a player file"));
  writeFile(world + "/usercache.json",
            bytes("[{\"name\":\"Steve\",\"uuid\":\"069a79f4-44e9-4726-a5be-fca90e38aaf5\"},"
                  "{\"name\":\"Alex\",\"uuid\":\"ec561538-f3fd-461d-aff5-086b22154bce\"}]"));
}

// Opens `button`'s menu with a click and clicks the action `name` in it, as a user does.
void chooseFromMenu(QToolButton* button, const char* name) {
  bool clicked = false;
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) qFatal("no menu open");
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
    if (!action) {
      for (QAction* candidate : menu->actions())
        if (candidate->objectName() == QLatin1String(name)) action = candidate;
    }
    if (!action) qFatal("no action %s", name);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    clicked = true;
  });
  QTest::mouseClick(button, Qt::LeftButton);
  QTRY_VERIFY(clicked);
}

QAction* menuAction(QToolButton* button, const char* name) {
  for (QAction* action : button->menu()->actions())
    if (action->objectName() == QLatin1String(name)) return action;
  qFatal("no action %s", name);
}

QRgb pixelAt(QWidget* view, const QPointF& at) {
  const QImage image = view->grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  return image.pixel(int(at.x() * ratio), int(at.y() * ratio)) & 0xffffff;
}

// Moves the mouse over `widget` through its window (the window grows past the small
// offscreen screen, where moving the cursor itself does nothing).
void moveMouse(QWidget* widget, const QPointF& at) {
  QTest::mouseMove(widget->window()->windowHandle(), widget->mapTo(widget->window(), at.toPoint()));
}

// Rests the cursor on `at` of the map, coming from elsewhere (a move to where it already is is no move).
void hover(QWidget* view, const QPointF& at) {
  moveMouse(view, at + QPointF(40, 40));
  moveMouse(view, at);
}

bool noDialogs() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) return false;
  return true;
}
}  // namespace

class TestMarkers : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    QVERIFY(home.isValid() && settingsDir.isValid() && work.isValid());
    QVERIFY(QDir().mkpath(home.path() + "/.minecraft/saves"));
    qputenv("APPDATA", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QCoreApplication::setOrganizationName("TerralynTest");
    QCoreApplication::setApplicationName("TerralynMarkersTest");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings().clear();
    world = work.path() + "/Marked";
    writeWorld(world);
    colours = work.path() + "/colours.conf";
    QFile file(colours);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("minecraft:stone = 808080ff\n");
  }

  void markersOnTheMap() {
    {
      TerralynQt window;
      window.resize(1100, 700);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QVERIFY(answered(&window));
      typePath(child<BrowseFile>(&window, "customPath"), world);
      QVERIFY(answered(&window));
      typePath(child<BrowseFile>(&window, "colorsPath"), colours, false);
      typePath(child<BrowseFile>(&window, "outputPath"), work.path() + "/marked.png", false);
      child<QSpinBox>(&window, "threadCount")->setValue(2);
      auto* progress = window.findChild<Render*>();
      QSignalSpy done(progress, &Render::done);
      QTest::mouseClick(child<QPushButton>(&window, "render"), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && progress->outcome().reported, renderTimeout);
      QVERIFY2(progress->outcome().ok, qPrintable(progress->outcome().error));
      QTRY_COMPARE_WITH_TIMEOUT(window.mapTiles()->regionCount(), 1, 5000);

      // This dimension's markers, read in the background; Alex is in the nether.
      const MapMarkers* markers = window.mapMarkers();
      QTRY_COMPARE_WITH_TIMEOUT(markers->all().size(), size_t(4), answerTimeout);
      QStringList texts;
      for (const MapMarker& marker : markers->all()) texts << QString::fromLatin1(markerKindName(marker.kind)) + ":" + markerOneLine(marker);
      QCOMPARE(texts, QStringList({"spawn:Spawn", "player:Steve", "sign:Home / <b>base</b>", "banner:Gate"}));
      // The damaged player file is a note on the Markers button and in the list, not a dialog;
      // the status bar keeps what the render did.
      auto* button = child<QToolButton>(&window, "mapMarkers");
      QVERIFY2(button->toolTip().contains("0000000b-0000-0000-0000-0000000000bd"), qPrintable(button->toolTip()));
      QVERIFY(!button->icon().isNull());
      QVERIFY2(window.statusBar()->currentMessage().contains("16 chunks rendered"),
               qPrintable(window.statusBar()->currentMessage()));
      QVERIFY(noDialogs());

      // Go to the sign from the list: open it from the menu, narrow it, choose, press Go to.
      chooseFromMenu(button, "markerList");
      auto* panel = window.findChild<MarkersPanel*>();
      QTRY_VERIFY(panel->isVisible());
      auto* list = child<QTreeWidget>(panel, "markersList");
      QCOMPARE(list->topLevelItemCount(), 4);  // by kind
      QVERIFY(child<QLabel>(panel, "markersStatus")->text().contains("0000000b-0000-0000-0000-0000000000bd"));
      QTest::keyClicks(child<QLineEdit>(panel, "markersFilter"), "home");
      QCOMPARE(list->topLevelItemCount(), 1);
      QTreeWidgetItem* signItem = list->topLevelItem(0)->child(0);
      QCOMPARE(signItem->text(0), QString("Home / <b>base</b>"));
      QCOMPARE(signItem->text(1), QString("20, 24"));
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(signItem).center());
      QTest::mouseClick(child<QPushButton>(panel, "markersGoTo"), Qt::LeftButton);
      MapView* view = window.mapView();
      QCOMPARE(view->transform().center, kSign);
      QVERIFY(view->transform().scale >= 1);

      // Drawn in the sign's colour; hovering shows its text, markup as text.
      const QPointF signOnScreen = view->transform().toScreen(kSign);
      QCOMPARE(pixelAt(view, signOnScreen), kSignColour);
      hover(view, signOnScreen);
      QTRY_VERIFY(QToolTip::isVisible());
      QVERIFY2(QToolTip::text().contains("Home") && QToolTip::text().contains("&lt;b&gt;base&lt;/b&gt;") &&
                   QToolTip::text().contains("X 20 Y -49 Z 24"),
               qPrintable(QToolTip::text()));
      if (!qEnvironmentVariableIsEmpty("TERRALYN_SCREENSHOTS")) {
        // The whole list, and the tooltip where the desktop puts it (a window of its own,
        // which a grab of the main window leaves out).
        child<QLineEdit>(panel, "markersFilter")->clear();
        hover(view, signOnScreen);
        QTRY_VERIFY(QToolTip::isVisible());
        QImage shot = window.grab().toImage();
        for (QWidget* tip : QApplication::topLevelWidgets())
          if (tip->inherits("QTipLabel") && tip->isVisible()) {
            QPainter painter(&shot);
            painter.drawPixmap(view->mapTo(&window, signOnScreen.toPoint()) + QPoint(2, 16), tip->grab());
          }
        shot.save(qEnvironmentVariable("TERRALYN_SCREENSHOTS") + "/markers.png");
      }
      // Away from any marker, no tooltip.
      moveMouse(view, signOnScreen + QPointF(60, 60));
      QTRY_VERIFY(!QToolTip::isVisible());

      // Signs off: the stone shows where the sign was, and hovering there says nothing.
      chooseFromMenu(button, "markerKind-sign");
      QVERIFY(!menuAction(button, "markerKind-sign")->isChecked());
      QCOMPARE(pixelAt(view, signOnScreen), kStone);
      hover(view, signOnScreen);
      QTest::qWait(100);
      QVERIFY2(!QToolTip::isVisible() || !QToolTip::text().contains("Home"), qPrintable(QToolTip::text()));

      // The banner by a double-click in the list, and its tooltip.
      child<QLineEdit>(panel, "markersFilter")->clear();
      QCOMPARE(list->topLevelItemCount(), 4);
      QTreeWidgetItem* bannerItem = list->topLevelItem(3)->child(0);
      QCOMPARE(bannerItem->text(0), QString("Gate"));
      const QPoint bannerRow = list->visualItemRect(bannerItem).center();
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, bannerRow);
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, bannerRow);
      QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, bannerRow);  // a double click ends so
      QCOMPARE(view->transform().center, kBanner);
      hover(view, view->transform().toScreen(kBanner));
      QTRY_VERIFY(QToolTip::isVisible() && QToolTip::text().contains("Gate"));
      // The player, by name.
      view->centerOn(kPlayer);
      hover(view, view->transform().toScreen(kPlayer));
      QTRY_VERIFY(QToolTip::isVisible() && QToolTip::text().contains("Steve"));
      moveMouse(view, QPointF(5, 5));
    }

    // After a restart: the same world and map, the markers read again without a render, Signs
    // still off, the list still open.
    TerralynQt window;
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(window.mapTiles()->regionCount(), 1, answerTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(window.mapMarkers()->all().size(), size_t(4), answerTimeout);
    auto* button = child<QToolButton>(&window, "mapMarkers");
    QVERIFY(!menuAction(button, "markerKind-sign")->isChecked());
    QVERIFY(menuAction(button, "markerKind-banner")->isChecked());
    QVERIFY(!window.mapMarkers()->shows(MarkerKind::Sign));
    auto* panel = window.findChild<MarkersPanel*>();
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(child<QTreeWidget>(panel, "markersList")->topLevelItemCount(), 4);
    // Turned on again, the sign is drawn.
    MapView* view = window.mapView();
    view->goTo(20, 24);
    chooseFromMenu(button, "markerKind-sign");
    QCOMPARE(pixelAt(view, view->transform().toScreen(kSign)), kSignColour);
  }

private:
  static bool answered(TerralynQt* window) {
    auto* custom = child<BrowseFile>(window, "customPath");
    auto* saves = child<QComboBox>(window, "worldSaves");
    return QTest::qWaitFor([&] { return saves->count() > 0 && custom->isEnabled(); }, answerTimeout);
  }

  QTemporaryDir home, settingsDir, work;
  QString world, colours;
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestMarkers test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_markers.moc"
