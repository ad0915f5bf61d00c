// The world list over a saves folder built here: names with formatting codes, icons (a
// good one, a broken one, one too large, none), versions old and new, LastPlayed order;
// and the recent worlds and folders, kept between runs.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QPushButton>
#include <QtTest>

#include "gui_test_support.h"
#include "gui/browse_file.h"
#include "gui/terralyn_qt.h"
#include "nbt_writer.h"
#include "region_writer.h"
#include "../core/world_fixture.h"

namespace {
constexpr int answerTimeout = 30000;
constexpr int kWorldDetailRole = Qt::UserRole + 2;  // the list's second line
const QRgb kIconColour = qRgb(0xd0, 0x20, 0x30);

QStringList comboTexts(QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

struct SavedWorldSpec {
  const char* folder;
  const char* levelName;
  qint64 lastPlayed;        // 0: not recorded
  const char* versionName;  // nullptr: none (an old world)
  int storageVersion;       // Data.version; 0: none
  enum Icon { None, Good, Broken, TooLarge } icon;
  const char* shown;        // as the list shows it
  const char* version;      // as the list shows it
};

// In the order the list shows them: most recently played first, unknown times last.
const SavedWorldSpec kWorlds[] = {
    {"alpha", "\xC2\xA7" "6Gold \xC2\xA7lLand", 1765000000000, "1.20.4", 19133, SavedWorldSpec::Good, "Gold Land", "1.20.4"},
    {"beta", "Plain", 1400000000000, nullptr, 19133, SavedWorldSpec::None, "Plain", "before 1.9"},
    {"gamma", "\xC2\xA7" "cBroken\xC2\xA7r icon", 1300000000000, "1.18.2", 19133, SavedWorldSpec::Broken, "Broken icon",
     "1.18.2"},
    {"delta", "Huge icon", 0, nullptr, 0, SavedWorldSpec::TooLarge, "Huge icon", "unknown"},
};

void writeSavedWorld(const QString& saves, const SavedWorldSpec& spec) {
  const QString folder = saves + "/" + spec.folder;
  QVERIFY(QDir().mkpath(folder + "/region"));
  nbt::Compound data{{"LevelName", nbt::String(spec.levelName)}, {"RandomSeed", nbt::Long(99)}, {"DayTime", nbt::Long(48000)}};
  if (spec.lastPlayed) data.add("LastPlayed", nbt::Long(spec.lastPlayed));
  if (spec.versionName) data.add("Version", nbt::Compound{{"Name", nbt::String(spec.versionName)}});
  if (spec.storageVersion) data.add("version", nbt::Int(spec.storageVersion));
  const std::vector<char> level = nbt::gzip(nbt::document(nbt::Compound{{"Data", data}}));
  QFile file(folder + "/level.dat");
  QVERIFY(file.open(QIODevice::WriteOnly) && file.write(level.data(), qint64(level.size())) == qint64(level.size()));
  file.close();
  fixture::writeRegion((folder + "/region").toStdString(), 0, 0, fixture::block(0, 0, 2, 2));
  switch (spec.icon) {
    case SavedWorldSpec::None: break;
    case SavedWorldSpec::Good: {
      QImage icon(64, 64, QImage::Format_RGB32);
      icon.fill(kIconColour);
      QVERIFY(icon.save(folder + "/icon.png", "PNG"));
      break;
    }
    case SavedWorldSpec::Broken: {
      QFile broken(folder + "/icon.png");
      QVERIFY(broken.open(QIODevice::WriteOnly));
      broken.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'x'));  // a signature, then nothing
      break;
    }
    case SavedWorldSpec::TooLarge: {
      QImage icon(2048, 2048, QImage::Format_RGB32);
      icon.fill(kIconColour);
      QVERIFY(icon.save(folder + "/icon.png", "PNG"));
      break;
    }
  }
}

QRgb centre(const QIcon& icon) {
  const QImage image = icon.pixmap(16, 16).toImage();
  return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}
}  // namespace

class TestWorldList : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    QVERIFY(home.isValid() && settingsDir.isValid() && elsewhere.isValid());
    saves = home.path() + "/.minecraft/saves";
    QVERIFY(QDir().mkpath(saves + "/screenshots-not-a-world"));
    for (const SavedWorldSpec& spec : kWorlds) {
      writeSavedWorld(saves, spec);
      if (QTest::currentTestFailed()) return;
    }
    regionFolder = elsewhere.path() + "/loose";
    QVERIFY(QDir().mkpath(regionFolder));
    fixture::writeRegion(regionFolder.toStdString(), 0, 0, fixture::block(0, 0, 1, 1));
    qputenv("APPDATA", home.path().toUtf8());
    QCoreApplication::setOrganizationName("TerralynTest");
    QCoreApplication::setApplicationName("TerralynWorldListTest");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  }

  void init() { QSettings().clear(); }

  void worldsByNameWithIconVersionAndLastPlayed() {
    TerralynQt window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    auto* worlds = child<QComboBox>(&window, "worldSaves");
    QStringList shown, folders;
    for (const SavedWorldSpec& spec : kWorlds) {
      shown << QString::fromUtf8(spec.shown);
      folders << spec.folder;
    }
    QCOMPARE(comboTexts(worlds), shown);
    for (int i = 0; i < worlds->count(); ++i) {
      const SavedWorldSpec& spec = kWorlds[i];
      QCOMPARE(worlds->itemData(i).toString(), folders[i]);
      const QString played = spec.lastPlayed
                                 ? QLocale().toString(QDateTime::fromMSecsSinceEpoch(spec.lastPlayed), QLocale::ShortFormat)
                                 : QString("unknown");
      QCOMPARE(worlds->itemData(i, kWorldDetailRole).toString(),
               QString("%1 \u00b7 last played %2").arg(spec.version, played));
    }
    // The world's own icon; the program's for none, a broken one and one far too large.
    QCOMPARE(centre(worlds->itemIcon(0)), kIconColour);
    const QRgb fallback = centre(worlds->itemIcon(1));
    QVERIFY(fallback != 0 && fallback != kIconColour);
    QCOMPARE(centre(worlds->itemIcon(2)), fallback);
    QCOMPARE(centre(worlds->itemIcon(3)), fallback);
    // What was left out is said where the list is.
    QVERIFY2(worlds->toolTip().contains("screenshots-not-a-world: no level.dat"), qPrintable(worlds->toolTip()));

    // The most recently played world is the one on screen.
    QVERIFY(window.windowTitle().startsWith("Gold Land - "));
    QCOMPARE(child<QLabel>(&window, "minecraftVersion")->text(), QString("1.20.4"));
    QCOMPARE(child<QLabel>(&window, "lastPlayed")->text(),
             QLocale().toString(QDateTime::fromMSecsSinceEpoch(kWorlds[0].lastPlayed), QLocale::ShortFormat));
    QCOMPARE(child<QLabel>(&window, "time")->text(), QString("2"));  // DayTime 48000: day 2

    // Open, the list shows each world on two lines beside its icon.
    worlds->showPopup();
    QAbstractItemView* view = worlds->view();
    QTRY_VERIFY(view->isVisible());
    const QRect first = view->visualRect(view->model()->index(0, 0));
    QVERIFY2(first.height() >= 32 && first.height() >= 2 * view->fontMetrics().height(), qPrintable(QString::number(first.height())));
    const QImage popup = view->viewport()->grab().toImage();
    const QPoint iconCentre(first.left() + 4 + 16, first.center().y());
    QCOMPARE(QColor(popup.pixel(popup.devicePixelRatio() * iconCentre)).rgb(), kIconColour);
    worlds->hidePopup();

    // Chosen with the keyboard, the next world shows its old-style version.
    QTest::keyClick(worlds, Qt::Key_Down);
    QCOMPARE(worlds->currentText(), QString("Plain"));
    QVERIFY(answered(&window));
    QCOMPARE(child<QLabel>(&window, "minecraftVersion")->text(), QString("before 1.9"));
  }

  // Worlds and folders the user opened come back in the "Recent" menu after a restart, the
  // latest first, and open from there.
  void recentWorldsAreKeptAndReopen() {
    QString betaPath;
    {
      TerralynQt window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QVERIFY(answered(&window));
      QVERIFY(!child<QPushButton>(&window, "recentWorlds")->isEnabled());  // nothing opened yet
      auto* worlds = child<QComboBox>(&window, "worldSaves");
      // The world shown at the start was not chosen: it is not recent.
      QVERIFY(window.recentWorlds().isEmpty());
      QTest::keyClick(worlds, Qt::Key_Down);
      QVERIFY(answered(&window));
      betaPath = worlds->itemData(1, Qt::UserRole + 1).toString();
      auto* edit = child<QLineEdit>(child<BrowseFile>(&window, "customPath"), "browsePath");
      QCOMPARE(edit->text(), betaPath);  // the field names the world on screen
      edit->clear();
      QTest::keyClicks(edit, regionFolder);
      QTest::keyClick(edit, Qt::Key_Return);
      QVERIFY(answered(&window));
      // A folder that holds nothing is not remembered.
      edit->clear();
      QTest::keyClicks(edit, elsewhere.path());
      QTest::keyClick(edit, Qt::Key_Return);
      QVERIFY(answered(&window));
      QCOMPARE(window.recentWorlds(), QStringList({regionFolder, betaPath}));
    }
    TerralynQt window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    QCOMPARE(window.recentWorlds(), QStringList({regionFolder, betaPath}));
    auto* recent = child<QPushButton>(&window, "recentWorlds");
    QVERIFY(recent->isEnabled());
    QStringList texts;
    for (QAction* action : recent->menu()->actions())
      if (!action->isSeparator()) texts << action->text();
    QCOMPARE(texts, QStringList({"loose \u2014 " + regionFolder, "Plain \u2014 " + betaPath, "Clear this list"}));
    // The listed world opens in the list (the last world shown came back first: the folder).
    QCOMPARE(child<BrowseFile>(&window, "customPath")->path(), elsewhere.path());
    recent->menu()->actions().at(1)->trigger();
    QVERIFY(answered(&window));
    QCOMPARE(child<QComboBox>(&window, "worldSaves")->currentText(), QString("Plain"));
    QVERIFY(window.windowTitle().startsWith("Plain - "));
    QCOMPARE(window.recentWorlds(), QStringList({betaPath, regionFolder}));
    // The folder opens as a folder.
    recent->menu()->actions().at(1)->trigger();
    QVERIFY(answered(&window));
    QCOMPARE(child<BrowseFile>(&window, "customPath")->path(), regionFolder);
    QCOMPARE(child<QComboBox>(&window, "worldDimension")->currentText(), QString("Region files"));
  }

  // At most eight are kept; one that has gone away is dropped when chosen, with a word why.
  void recentListIsShortAndForgetsWhatIsGone() {
    {
      QSettings settings;
      settings.beginWriteArray("recentWorlds");
      for (int i = 0; i < 10; ++i) {
        settings.setArrayIndex(i);
        settings.setValue("path", i == 0 ? elsewhere.path() + "/gone" : elsewhere.path() + QString("/old%1").arg(i));
        settings.setValue("name", QString("n%1").arg(i));
      }
      settings.endArray();
    }
    TerralynQt window;
    QVERIFY(answered(&window));
    QCOMPARE(window.recentWorlds().size(), TerralynQt::kMaxRecentWorlds);
    auto* menu = child<QPushButton>(&window, "recentWorlds")->menu();
    QCOMPARE(menu->actions().at(0)->text(), "n0 \u2014 " + elsewhere.path() + "/gone");
    menu->actions().at(0)->trigger();
    QCOMPARE(window.recentWorlds().size(), TerralynQt::kMaxRecentWorlds - 1);
    QVERIFY(!window.recentWorlds().contains(elsewhere.path() + "/gone"));
    QCOMPARE(window.statusBar()->currentMessage(), elsewhere.path() + "/gone is not there any more.");
  }

  // A level.dat opens its world, which the list then names; the folder field and the list
  // always name the world on screen, whichever of them chose it.
  void oneSelectionAndALevelDatOpensItsWorld() {
    TerralynQt window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    auto* worlds = child<QComboBox>(&window, "worldSaves");
    auto* folder = child<BrowseFile>(&window, "customPath");
    QCOMPARE(worlds->currentText(), QString("Gold Land"));
    QCOMPARE(folder->path(), saves + "/alpha");
    // A folder outside the list: the list says so rather than naming another world.
    typeInto(folder, regionFolder);
    QVERIFY(answered(&window));
    QCOMPARE(worlds->currentText(), QString("Folder: loose"));
    QCOMPARE(worlds->count(), int(std::size(kWorlds)) + 1);
    // A listed world's level.dat, typed: that world, in the list and in the field.
    typeInto(folder, saves + "/beta/level.dat");
    QVERIFY(answered(&window));
    QCOMPARE(worlds->currentText(), QString("Plain"));
    QCOMPARE(worlds->count(), int(std::size(kWorlds)));  // the folder's line is gone
    QCOMPARE(folder->path(), saves + "/beta");
    QVERIFY(window.windowTitle().startsWith("Plain - "));
    QVERIFY(!window.findChild<QMessageBox*>("pathProblem"));
    // Picked in the list, the field follows.
    worlds->setCurrentIndex(2);
    QVERIFY(answered(&window));
    QCOMPARE(folder->path(), saves + "/gamma");
  }

  // A saves folder or a game folder given as a world says, in a message, to pick a world;
  // another folder of worlds (a server's) can be listed instead, and is remembered. Names
  // that repeat in it carry their folder's name.
  void aFolderOfWorldsIsListedAndRemembered() {
    const QString server = elsewhere.path() + "/server";
    const SavedWorldSpec serverWorlds[] = {
        {"first", "New World", 1700000000000, "1.20.4", 19133, SavedWorldSpec::None, "", ""},
        {"second", "New World", 1600000000000, "1.20.4", 19133, SavedWorldSpec::None, "", ""},
        {"solo", "Solo", 1500000000000, "1.20.4", 19133, SavedWorldSpec::None, "", ""},
    };
    for (const SavedWorldSpec& spec : serverWorlds) {
      writeSavedWorld(server, spec);
      if (QTest::currentTestFailed()) return;
    }
    {
      TerralynQt window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QVERIFY(answered(&window));
      auto* folder = child<BrowseFile>(&window, "customPath");
      // The game folder around the listed saves: pick from the list, which already shows them.
      typeInto(folder, home.path() + "/.minecraft");
      QVERIFY(answered(&window));
      QMessageBox* box = nullptr;
      QTRY_VERIFY((box = window.findChild<QMessageBox*>("pathProblem")));
      QVERIFY2(box->text().contains("pick a world from the World list"), qPrintable(box->text()));
      QVERIFY(!box->findChild<QPushButton*>("listTheseWorlds"));
      box->close();
      // Another saves folder: the message offers to list its worlds.
      typeInto(folder, server);
      QVERIFY(answered(&window));
      QTRY_VERIFY((box = window.findChild<QMessageBox*>("pathProblem")) && box->isVisible());
      QVERIFY2(box->text().contains(server), qPrintable(box->text()));
      QTest::mouseClick(child<QPushButton>(box, "listTheseWorlds"), Qt::LeftButton);
      auto* worlds = child<QComboBox>(&window, "worldSaves");
      QTRY_COMPARE(comboTexts(worlds), QStringList({"New World (first)", "New World (second)", "Solo"}));
      QVERIFY(answered(&window));
      QCOMPARE(window.savesFolder(), server);
      QVERIFY2(worlds->toolTip().contains(server), qPrintable(worlds->toolTip()));
    }
    // Back after a restart; the game's folder is one click away.
    TerralynQt window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(answered(&window));
    auto* worlds = child<QComboBox>(&window, "worldSaves");
    QTRY_COMPARE(comboTexts(worlds), QStringList({"New World (first)", "New World (second)", "Solo"}));
    auto* game = child<QAction>(&window, "gameSavesFolder");
    QVERIFY(game->isEnabled());
    game->trigger();
    QTRY_COMPARE(worlds->count(), int(std::size(kWorlds)));
    QVERIFY(answered(&window));
    QCOMPARE(worlds->itemText(0), QString("Gold Land"));
    QVERIFY(!child<QAction>(&window, "gameSavesFolder")->isEnabled());
  }

private:
  // The world list is in and no query is outstanding.
  static bool answered(TerralynQt* window) {
    auto* custom = child<BrowseFile>(window, "customPath");
    auto* worlds = child<QComboBox>(window, "worldSaves");
    return QTest::qWaitFor([&] { return worlds->isEnabled() && custom->isEnabled(); }, answerTimeout);
  }

  static void typeInto(BrowseFile* field, const QString& path) {
    auto* edit = child<QLineEdit>(field, "browsePath");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, path);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  QTemporaryDir home, settingsDir, elsewhere;
  QString saves, regionFolder;
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestWorldList test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_world_list.moc"
