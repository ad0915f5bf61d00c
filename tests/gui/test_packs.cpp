// The Packs list and the report of blocks without a colour, in a real window driven with
// QTest input. The world is built in code: a region folder whose chunk (0, 0) is topped by
// a mod's block and chunk (1, 0) by stone; the mod's jar is a zip made here too.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "gui_test_support.h"
#include "gui/browse_file.h"
#include "gui/packs_panel.h"
#include "gui/render_progress.h"
#include "gui/terralyn_qt.h"
#include "gui/unknown_blocks_dialog.h"
#include "nbt_writer.h"
#include "png_writer.h"
#include "region_writer.h"
#include "zip_writer.h"

namespace {

// Runs the window through its own widgets: each test opens a fresh window, types paths into its
// fields, clicks the pack buttons and reads back what the list, the report table or the render
// summary shows. The setup writes one region file, one colour file and one mod jar, and the tests
// share them without changing them. World reads and block counts finish in the background, so
// every step that depends on one waits up to this many milliseconds for a visible sign of the
// answer before it looks at results.
constexpr int answerTimeout = 30000;

// Builds one compressed chunk of 24 sections, y from -4 to 19. A section whose palette has a
// single entry and no index data consists wholly of that block, so the lowest section is solid
// `block` and the rest is air. Each of the 256 columns therefore has `block` on top.
std::vector<char> chunkOf(int32_t cx, const std::string& block) {
  using nbt::Compound;
  std::vector<nbt::Node> sections;
  for (int y = -4; y < 20; ++y)
    sections.push_back(Compound{
        {"Y", nbt::Byte(static_cast<int8_t>(y))},
        {"block_states", Compound{{"palette", nbt::List(NBT::Compound, {Compound{{"Name", nbt::String(y == -4 ? block : "minecraft:air")}}})}}}});
  return nbt::zlib(nbt::document(Compound{{"DataVersion", nbt::Int(3955)}, {"xPos", nbt::Int(cx)}, {"zPos", nbt::Int(0)},
                                          {"yPos", nbt::Int(-4)}, {"Status", nbt::String("minecraft:full")},
                                          {"sections", nbt::List(NBT::Compound, sections)}}));
}

// Item rectangles are in viewport coordinates, so the click has to go to the viewport and not to
// the list widget around it.
void clickRow(QListWidget* list, int row) {
  const QRect rect = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

}  // namespace

class TestPacks : public QObject {
  Q_OBJECT

private slots:
  // Runs once before the tests. The environment and the settings path have to be in place before
  // the first window or QSettings object exists, or the tests would read and write the user's own
  // files. A failure here keeps the tests from running.
  void initTestCase() {
    QVERIFY(home.isValid() && settingsDir.isValid() && files.isValid());
    QVERIFY(QDir().mkpath(home.path() + "/.minecraft/saves"));
    qputenv("APPDATA", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    // A QSettings built without arguments takes its store from these two names.
    QCoreApplication::setOrganizationName("TerralynTest");
    QCoreApplication::setApplicationName("TerralynPacksTest");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    region = files.path() + "/world/region";
    QVERIFY(QDir().mkpath(region));
    RegionWriter writer;
    writer.add(0, 0, chunkOf(0, "ruby:ruby_block"));
    // Both chunks go into the same region file, which gives 2 x 256 = 512 columns, half of them
    // topped by ruby.
    writer.add(1, 0, chunkOf(1, "minecraft:stone"));
    writer.write((region + "/r.0.0.mca").toStdString());
    colors = files.path() + "/colors.conf";
    QFile file(colors);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // No line names ruby:ruby_block. That gap is what the report has to find, so adding the block
    // here would empty the first table.
    file.write("= 808080\nminecraft:stone = 7d7d7d\nminecraft:air = 00000000\n");
    file.close();
    jar = files.path() + "/ruby-1.0.jar";
    // The three entries form a chain: the blockstate names the model, the model's "all" texture
    // names ruby.png, and the picture is one solid colour. Breaking a link would leave the block
    // without a colour.
    writeZip(jar.toStdString(),
             {{"assets/ruby/blockstates/ruby_block.json", R"({"variants": {"": {"model": "ruby:block/ruby_block"}}})"},
              {"assets/ruby/models/block/ruby_block.json",
               R"({"parent": "minecraft:block/cube_all", "textures": {"all": "ruby:block/ruby"}})"},
              {"assets/ruby/textures/block/ruby.png", solidPng(16, 16, {200, 30, 60, 255})}});
  }

  // Runs before each test function, so packs and paths remembered by one test do not show up in
  // the next.
  void init() { QSettings().clear(); }

  // The three paths are not created on disk: this test is about the list's contents and order, not
  // about reading packs.
  void addRemoveReorderAndRemembered() {
    const QString a = files.path() + "/a.zip", b = files.path() + "/b.jar", c = files.path() + "/mods";
    {
      auto window = openWindow();
      QVERIFY(window);
      child<QTabWidget>(window.get(), "settings")->setCurrentWidget(child<QWidget>(window.get(), "advanced"));
      auto* panel = child<PacksPanel>(window.get(), "packs");
      auto* list = child<QListWidget>(panel, "packList");
      auto* up = child<QPushButton>(panel, "packUp");
      auto* down = child<QPushButton>(panel, "packDown");
      auto* remove = child<QPushButton>(panel, "removePack");
      panel->addPacks({a, b, c, a});  // the same pack twice is listed once
      QCOMPARE(panel->packs(), QStringList({a, b, c}));
      QCOMPARE(list->item(1)->text(), QString("b.jar"));
      QVERIFY(!remove->isEnabled());

      // Row 2 is the last one, so it can move up but not down. The second click on Up below works
      // without selecting again, which shows that the selection travels with the moved pack.
      clickRow(list, 2);
      QVERIFY(up->isEnabled() && !down->isEnabled());
      QTest::mouseClick(up, Qt::LeftButton);
      QCOMPARE(panel->packs(), QStringList({a, c, b}));
      QTest::mouseClick(up, Qt::LeftButton);
      QCOMPARE(panel->packs(), QStringList({c, a, b}));
      QVERIFY(!up->isEnabled());
      // The order is now c, a, b, so row 1 is a.
      clickRow(list, 1);
      QTest::mouseClick(remove, Qt::LeftButton);
      QCOMPARE(panel->packs(), QStringList({c, b}));

      // The next render takes them in this order: later ones win.
      const OptionMap options = window->renderOptions();
      QVERIFY(options.count("packs"));
      QCOMPARE(options.at("packs").as<std::vector<std::string>>(),
               (std::vector<std::string>{c.toStdString(), b.toStdString()}));
      grabIfAsked(window.get(), "packs-list.png");
    }
    // The first window was destroyed at the end of the block above, so this one can have the list
    // only from the stored settings.
    auto again = openWindow();
    QVERIFY(again);
    QCOMPARE(child<PacksPanel>(again.get(), "packs")->packs(), QStringList({c, b}));
    child<PacksPanel>(again.get(), "packs")->setPacks({});
    // An empty list leaves the key out of the options instead of passing an empty value.
    QVERIFY(!again->renderOptions().count("packs"));
  }

  void unknownBlocksAreATableThatThePacksEmpty() {
    auto window = openWindow();
    QVERIFY(window);
    typePath(child<BrowseFile>(window.get(), "colorsPath"), colors);
    typePath(child<BrowseFile>(window.get(), "customPath"), region);
    auto* custom = child<BrowseFile>(window.get(), "customPath");
    // The field is disabled while the world is being read; enabled again means the answer has
    // arrived.
    QVERIFY(QTest::qWaitFor([&] { return custom->isEnabled(); }, answerTimeout));
    QCOMPARE(child<QComboBox>(window.get(), "worldDimension")->currentText(), QString("Region files"));
    // Pages of a tab widget other than the current one are hidden, so this page is raised before
    // its button is clicked.
    child<QTabWidget>(window.get(), "settings")->setCurrentWidget(child<QWidget>(window.get(), "advanced"));
    auto* panel = child<PacksPanel>(window.get(), "packs");

    QTableWidget* table = report(window.get(), panel);
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QString("ruby:ruby_block"));
    // 16 x 16 columns of chunk (0, 0), the whole chunk.
    QCOMPARE(table->item(0, 1)->text(), QString("256"));
    auto* dialog = window->findChild<UnknownBlocksDialog*>();
    QVERIFY(child<QLabel>(dialog, "unknownSummary")->text().startsWith("1 blocks without a colour cover 256 of 512"));
    grabIfAsked(dialog, "unknown-blocks.png");
    dialog->close();
    // report() looks the dialog up by type, so the closed one must be gone from the window's
    // children first, or the second report could find it. The old table goes with it, which is why
    // `table` is assigned again below.
    QVERIFY(QTest::qWaitFor([&] { return !window->findChild<UnknownBlocksDialog*>(); }, answerTimeout));

    // With the mod's jar in the list, nothing is left without a colour.
    panel->addPacks({jar});
    table = report(window.get(), panel);
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(child<QLabel>(window->findChild<UnknownBlocksDialog*>(), "unknownSummary")
                ->text()
                .startsWith("Every top block of 512 columns"));
  }

  void aRenderSaysWhatThePacksLeftOut() {
    auto window = openWindow();
    QVERIFY(window);
    typePath(child<BrowseFile>(window.get(), "colorsPath"), colors);
    typePath(child<BrowseFile>(window.get(), "customPath"), region);
    auto* custom = child<BrowseFile>(window.get(), "customPath");
    QVERIFY(QTest::qWaitFor([&] { return custom->isEnabled(); }, answerTimeout));
    // A mod whose second block's blockstate is not JSON: drawn without it, and said so.
    const QString sloppy = files.path() + "/sloppy.jar";
    writeZip(sloppy.toStdString(), {{"assets/sloppy/blockstates/bad.json", "{\"variants\": "}});
    // The usable jar is listed with the broken one, so the render has a good pack to draw from as
    // well as a bad one to report.
    child<PacksPanel>(window.get(), "packs")->setPacks({jar, sloppy});
    typePath(child<BrowseFile>(window.get(), "outputPath"), files.path() + "/map.png");
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    auto* panel = window->findChild<Render*>();
    QVERIFY(panel);
    // The render runs on while this waits; the outcome's other fields are read once it is marked
    // as reported.
    QTRY_VERIFY_WITH_TIMEOUT(panel->outcome().reported, answerTimeout);
    QVERIFY2(panel->outcome().ok, qPrintable(panel->outcome().error));
    auto* summary = child<QFrame>(window.get(), "renderSummary");
    QTRY_VERIFY(!summary->isHidden());
    const QString text = child<QLabel>(window.get(), "renderSummaryText")->text();
    QVERIFY2(text.contains("Packs: sloppy.jar: assets/sloppy/blockstates/bad.json: not JSON"), qPrintable(text));
  }

private:
  // Clicks "Blocks without a colour…" and waits for the table.
  static QTableWidget* report(TerralynQt* window, PacksPanel* panel) {
    QTest::mouseClick(child<QPushButton>(panel, "unknownBlocks"), Qt::LeftButton);
    // Looked up straight after the click with no waiting, so the button must create and show the
    // dialog before its handler returns. If it does not, the warning below carries the text of the
    // last message box, or "none".
    auto* dialog = window->findChild<UnknownBlocksDialog*>();
    if (!dialog || !dialog->isVisible()) {
      qWarning("no report: %s", dialog ? "not shown" : qPrintable(window->findChildren<QMessageBox*>().isEmpty() ? QString("none") : window->findChildren<QMessageBox*>().back()->text()));
      return nullptr;
    }
    QSignalSpy ready(dialog, &UnknownBlocksDialog::reportReady);
    auto* summary = child<QLabel>(dialog, "unknownSummary");
    // The spy is attached after the dialog opened, so a quick count may have signalled already. A
    // summary that no longer starts with "Counting" covers that case.
    if (!QTest::qWaitFor([&] { return !ready.isEmpty() || !summary->text().startsWith("Counting"); }, answerTimeout))
      return nullptr;
    return child<QTableWidget>(dialog, "unknownTable");
  }

  // Replaces the field's text by keyboard and confirms with Enter. Selecting all and pressing
  // Backspace clears what a default or an earlier call left there; without it the new path would
  // be typed into the old one.
  static void typePath(BrowseFile* field, const QString& path) {
    auto* edit = child<QLineEdit>(field, "browsePath");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, path);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // TERRALYN_SCREENSHOTS=DIR keeps a picture of what the test saw.
  static void grabIfAsked(QWidget* widget, const char* name) {
    const QString folder = qEnvironmentVariable("TERRALYN_SCREENSHOTS");
    if (!folder.isEmpty()) widget->grab().save(folder + "/" + name);
  }

  // Returns null if the path field is not enabled in time, so callers check the window before
  // using it.
  std::unique_ptr<TerralynQt> openWindow() {
    auto window = std::make_unique<TerralynQt>();
    window->show();
    auto* custom = child<BrowseFile>(window.get(), "customPath");
    if (!QTest::qWaitFor([&] { return custom->isEnabled(); }, answerTimeout)) return nullptr;
    return window;
  }

  // Created with the test object and deleted with it, after the last test.
  QTemporaryDir home, settingsDir, files;
  QString region, colors, jar;
};

int main(int argc, char** argv) {
  // Has to come before QApplication, whose constructor picks the platform plugin. A value set by
  // the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestPacks test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_packs.moc"
