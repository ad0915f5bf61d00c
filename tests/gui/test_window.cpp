// The main window against real worlds: a temporary game folder (APPDATA) holds copies of
// worlds from the shared set, and the settings go to a temporary store.
//   survival: substrate-1.12.2-survival, a small complete 1.12.2 world (level.dat, one
//             region folder of four files) - quick to list and to render;
//   islands:  climatic-islands-1.12-map, a world with three dimension folders (region,
//             DIM-1, DIM1) listed in no particular order, and large enough that a
//             one-worker render is still running when it is cancelled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "gui_test_support.h"
#include "colors/block_color_table.h"
#include "discovery/discovery.h"
#include "discovery/saved_worlds.h"
#include "gui/browse_file.h"
#include "gui/clickable_label.h"
#include "gui/map_tiles.h"
#include "gui/map_view.h"
#include "gui/marker_reader.h"
#include "gui/render_progress.h"
#include "gui/terralyn_qt.h"
#include "render/relief.h"
#include "world/region.h"
#include "worlds.h"
#include "../core/world_fixture.h"

namespace fs = std::filesystem;

namespace {
constexpr int answerTimeout = 30000;  // a world query reads every region header
constexpr int renderTimeout = 300000;
// Renders are awaited by counting their done signals and for the outcome the window keeps: a
// render that fails at once can signal before a QSignalSpy::wait() would start (wait() sees only
// later signals), and the spy counts on the render thread, before the outcome has crossed over.

QStringList comboTexts(QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

// Types into a path field as a user does, confirming with Enter.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isPng(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8);
}
}  // namespace

class TestWindow : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    // Every test here reads the real worlds: without them all are skipped, or fail in CI.
    if (const std::string missing = realWorldsMissing(); !missing.empty()) {
      if (realWorldsRequired()) QFAIL(missing.c_str());
      QSKIP(missing.c_str());
    }
    QVERIFY(home.isValid() && emptyHome.isValid() && settingsDir.isValid() && work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    saves = home.path() + "/.minecraft/saves";
    QVERIFY(QDir().mkpath(saves));
    QVERIFY(QDir().mkpath(emptyHome.path() + "/.minecraft/saves"));
    fs::copy(worldPath("substrate-1.12.2-survival"), (saves + "/survival").toStdString(), fs::copy_options::recursive);
    fs::copy(worldPath("climatic-islands-1.12-map"), (saves + "/islands").toStdString(), fs::copy_options::recursive);
    qputenv("APPDATA", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QCoreApplication::setOrganizationName("TerralynTest");
    QCoreApplication::setApplicationName("TerralynQtTest");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // The pictures folder (a newcomer's default output) in the scratch home, not the user's.
    QVERIFY(QDir().mkpath(home.path() + "/.config"));
    QFile dirs(home.path() + "/.config/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write(("XDG_PICTURES_DIR=\"" + home.path() + "/Pictures\"\n").toUtf8());
    dirs.close();
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  }

  void init() {
    QSettings().clear();
    qputenv("APPDATA", home.path().toUtf8());
  }

  void listsTheSavesAndShowsTheFirst() {
    auto window = openWindow();
    QVERIFY(window);
    auto* worlds = child<QComboBox>(window.get(), "worldSaves");
    // By the names the game shows, the most recently played first; each item knows its folder.
    QStringList names, folders;
    for (const SavedWorld& world : listSavedWorlds(saves.toStdString()).worlds) {
      names << QString::fromStdString(world.displayName);
      folders << QString::fromStdString(world.folderName);
    }
    QCOMPARE(comboTexts(worlds), names);
    QStringList sorted = folders;
    sorted.sort();
    QCOMPARE(sorted, QStringList({"islands", "survival"}));
    for (int i = 0; i < worlds->count(); ++i) QCOMPARE(worlds->itemData(i).toString(), folders[i]);
    QVERIFY(worlds->isEnabled());
    // The first listed world was queried as soon as it became current.
    const auto info = getWorldInfo(savePath(worlds->currentData().toString().toStdString()));
    QCOMPARE(child<QLabel>(window.get(), "seed")->text(), QString::number(info->seed));
    QCOMPARE(child<QLabel>(window.get(), "minecraftVersion")->text(), QString::fromStdString(info->version));
    QCOMPARE(child<QComboBox>(window.get(), "worldDimension")->count(), int(info->dimensions.size()));
  }

  // The game's dimensions in its order, under the names players know, the overworld first
  // whatever order the folders were found in.
  void dimensionsAreListedInTheGamesOrder() {
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(chooseWorld(window.get(), "islands"));
    const auto info = getWorldInfo(savePath("islands"));
    QCOMPARE(info->dimensions.size(), size_t(3));
    auto* dimensions = child<QComboBox>(window.get(), "worldDimension");
    QCOMPARE(comboTexts(dimensions), QStringList({"Overworld", "The Nether", "The End"}));
    QCOMPARE(window->currentDimension(), QString("DIM0"));
    QVERIFY(dimensions->isEnabled());
    // Every dimension shows its own count.
    for (const auto& dimension : info->dimensions) {
      const QString id = QString::fromStdString(dimension.name);
      dimensions->setCurrentText(id == "DIM0" ? "Overworld" : id == "DIM-1" ? "The Nether" : "The End");
      QCOMPARE(window->currentDimension(), id);
      QCOMPARE(child<QLabel>(window.get(), "chunkCount")->text(), QString::number(dimension.chunkCount));
      QCOMPARE(window->renderOptions().at("dimension").as<std::string>(), dimension.name);
    }
  }

  void dataPackDimensionsFollowByTheirIds() {
    auto window = openWindow();
    QVERIFY(window);
    SaveData data;
    data.levelKnown = true;
    for (const char* id : {"zeta:mine", "minecraft:the_end", "alpha:deep", "minecraft:overworld", "minecraft:the_nether"})
      data.dimensions.push_back({id, saves + "/survival/region", 1});
    QVERIFY(deliver(window.get(), "/some/world", data));
    QCOMPARE(comboTexts(child<QComboBox>(window.get(), "worldDimension")),
             QStringList({"Overworld", "The Nether", "The End", "alpha:deep", "zeta:mine"}));
    QCOMPARE(window->currentDimension(), QString("minecraft:overworld"));
  }

  void infoLabels_data() {
    QTest::addColumn<qint64>("dayTime");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("phase");
    QTest::newRow("0") << qint64(0) << "0" << "Sunrise";
    QTest::newRow("999") << qint64(999) << "0" << "Sunrise";
    QTest::newRow("1000") << qint64(1000) << "0" << "Day";
    QTest::newRow("10999") << qint64(10999) << "0" << "Day";
    QTest::newRow("11000") << qint64(11000) << "0" << "Sunset";
    QTest::newRow("12999") << qint64(12999) << "0" << "Sunset";
    QTest::newRow("13000") << qint64(13000) << "0" << "Night";
    QTest::newRow("22999") << qint64(22999) << "0" << "Night";
    QTest::newRow("23000") << qint64(23000) << "0" << "Sunrise";
    QTest::newRow("24000") << qint64(24000) << "1" << "Sunrise";
    QTest::newRow("-1") << qint64(-1) << "0" << "Sunrise";
    QTest::newRow("-30000") << qint64(-30000) << "-1" << "Sunrise";
    QTest::newRow("many days") << qint64(24000) * 1000 + 12000 << "1000" << "Sunset";
  }
  void infoLabels() {
    QFETCH(qint64, dayTime);
    QFETCH(QString, days);
    QFETCH(QString, phase);
    auto window = openWindow();
    QVERIFY(window);
    SaveData data;
    data.seed = -4172144997902289642;
    data.dayTime = dayTime;
    data.levelKnown = true;
    data.version = "<b>1.12.2</b>";  // world text is shown as written, never as markup
    data.dimensions.push_back({"DIM0", saves + "/survival/region", 7});
    QVERIFY(deliver(window.get(), "/some/world", data));
    QCOMPARE(child<QLabel>(window.get(), "time")->text(), days);
    QCOMPARE(child<QLabel>(window.get(), "dayTime")->text(), phase);
    QCOMPARE(child<QLabel>(window.get(), "seed")->text(), QString("-4172144997902289642"));
    auto* version = child<QLabel>(window.get(), "minecraftVersion");
    QCOMPARE(version->text(), QString("<b>1.12.2</b>"));
    QCOMPARE(version->textFormat(), Qt::PlainText);
    QCOMPARE(child<QLabel>(window.get(), "chunkCount")->text(), QString("7"));
  }

  void clickingTheSeedCopiesIt() {
    auto window = openWindow();
    QVERIFY(window);
    SaveData data;
    data.seed = -123456789;
    data.levelKnown = true;
    QVERIFY(deliver(window.get(), "/some/world", data));
    QApplication::clipboard()->clear();
    QTest::mouseClick(child<ClickableLabel>(window.get(), "seed"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString("-123456789"));
  }

  void noSavesShowThePlaceholderWithoutQueryingIt() {
    qputenv("APPDATA", emptyHome.path().toUtf8());
    TerralynQt window;
    auto* worlds = child<QComboBox>(&window, "worldSaves");
    QTRY_COMPARE_WITH_TIMEOUT(comboTexts(worlds), QStringList{"No worlds found"}, answerTimeout);
    QVERIFY(!worlds->isEnabled());
    QVERIFY(child<BrowseFile>(&window, "customPath")->isEnabled());
    QCOMPARE(child<QComboBox>(&window, "worldDimension")->count(), 0);
    QCOMPARE(child<QLabel>(&window, "chunkCount")->text(), QString("0"));
    QVERIFY(child<QLabel>(&window, "seed")->text().isEmpty());
    auto* render = child<QPushButton>(&window, "render");
    QVERIFY(!render->isEnabled());
    QCOMPARE(render->toolTip(), QString("Choose a world with chunks first"));
  }

  void renderNeedsADimensionAndAnOutput() {
    auto window = openWindow();
    QVERIFY(window);
    auto* render = child<QPushButton>(window.get(), "render");
    auto* output = child<BrowseFile>(window.get(), "outputPath");
    QVERIFY(child<QComboBox>(window.get(), "worldDimension")->count() > 0);
    // A newcomer's output is there from the start; emptied, Render says what it needs.
    QVERIFY(render->isEnabled());
    typePath(output, QString(), false);
    QVERIFY(output->path().isEmpty());
    QVERIFY(!render->isEnabled());
    QCOMPARE(render->toolTip(), QString("Choose where to save the map: \"Save to\" on the Output tab"));
    // Typing follows the rule at once, without Enter.
    typePath(output, work.path(), false);
    QVERIFY(render->isEnabled());
    QVERIFY(render->toolTip().isEmpty());
    QCOMPARE(render->toolTipDuration(), 0);

    // A folder without chunks: no dimension, so no render.
    QTemporaryDir nothing;
    QVERIFY(chooseFolder(window.get(), nothing.path()));
    // The window says why, in words.
    QCOMPARE(window->statusBar()->currentMessage(),
             nothing.path() + ": No region files with chunks and no level.dat: not a world or region folder");
    QCOMPARE(child<QComboBox>(window.get(), "worldDimension")->count(), 0);
    QVERIFY(!child<QComboBox>(window.get(), "worldDimension")->isEnabled());
    QCOMPARE(child<QLabel>(window.get(), "chunkCount")->text(), QString("0"));
    QVERIFY(!render->isEnabled());
    QCOMPARE(render->toolTip(), QString("Choose a world with chunks first"));
    // And in a message, not only in the status bar.
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window->findChild<QMessageBox*>("pathProblem")));
    QVERIFY2(box->text().contains("No region files with chunks and no level.dat"), qPrintable(box->text()));
  }

  void aRegionFolderBecomesOneUnknownDimension() {
    auto window = openWindow();
    QVERIFY(window);
    const QString folder = saves + "/survival/region";
    QVERIFY(chooseFolder(window.get(), folder));
    auto* dimensions = child<QComboBox>(window.get(), "worldDimension");
    QCOMPARE(comboTexts(dimensions), QStringList{"Region files"});
    const qint64 chunks = countRegionFolder(folder.toStdString()).second;
    QCOMPARE(child<QLabel>(window.get(), "chunkCount")->text(), QString::number(chunks));
    // Said as such, with nothing invented for what only a level.dat would tell.
    QVERIFY2(window->statusBar()->currentMessage().startsWith(
                 QString("A folder of region files: 4 region files, %1 chunks.").arg(chunks)),
             qPrintable(window->statusBar()->currentMessage()));
    for (const char* label : {"seed", "time", "dayTime", "minecraftVersion", "lastPlayed"})
      QCOMPARE(child<QLabel>(window.get(), label)->text(), QString("unknown"));
    // Back to a listed world: its own counts, not those of the folder still in the field.
    QVERIFY(chooseWorld(window.get(), "survival"));
    const auto info = getWorldInfo(savePath("survival"));
    QCOMPARE(child<QLabel>(window.get(), "chunkCount")->text(), QString::number(info->dimensions.front().chunkCount));
  }

  void modeGreysOutNightAndGradient() {
    auto window = openWindow();
    QVERIFY(window);
    auto* mode = child<QComboBox>(window.get(), "renderType");
    QCOMPARE(comboTexts(mode), QStringList({"Default", "Gray map", "Color map", "Biome map"}));
    for (int index : {1, 2, 3, 0}) {
      mode->setCurrentIndex(index);
      QCOMPARE(child<QCheckBox>(window.get(), "optionNight")->isEnabled(), index == 0);
      QCOMPARE(child<QCheckBox>(window.get(), "optionHeightGradient")->isEnabled(), index == 0);
    }
  }

  void sliceLabelFollowsEveryChange() {
    auto window = openWindow();
    QVERIFY(window);
    auto* slider = child<QSlider>(window.get(), "sliceAmount");
    auto* label = child<QLabel>(window.get(), "sliceLabel");
    slider->setValue(100);
    QCOMPARE(label->text(), QString("100"));
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // arrow key
    QCOMPARE(label->text(), QString("101"));
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);  // page key
    QCOMPARE(label->text(), QString::number(slider->value()));
  }

  void firstStartOptions() {
    auto window = openWindow();
    QVERIFY(window);
    // One worker per logical processor.
    QCOMPARE(child<QSpinBox>(window.get(), "threadCount")->value(), int(std::max(1u, std::thread::hardware_concurrency())));
    QCOMPARE(child<BrowseFile>(window.get(), "colorsPath")->path(), QString("blockcolors.conf"));
    const OptionMap options = window->renderOptions();
    QCOMPARE(options.size(), size_t(11));
    // Whole-world images are cropped to the chunks drawn unless the user says otherwise.
    QVERIFY(options.at("crop").as<bool>());
    // Relief and water depth are on from the first start.
    QCOMPARE(options.at("relief").as<int>(), Relief::kDefaultStrength);
    QVERIFY(options.at("waterdepth").as<bool>());
    // So are biome colours, blended over two blocks as the game does by default.
    QVERIFY(options.at("biomes").as<bool>());
    QCOMPARE(options.at("biomeBlend").as<int>(), 2);
    QCOMPARE(options.at("threads").as<int>(), int(std::max(1u, std::thread::hardware_concurrency())));
    // The world on screen and its selected dimension, for the dimension's type.
    QVERIFY(!options.at("world").as<std::string>().empty());
    QVERIFY(!options.at("dimension").as<std::string>().empty());
    QCOMPARE(options.at("imageType").as<std::string>(), std::string("image_direct"));
    QCOMPARE(options.at("mode").as<std::string>(), std::string("default"));
    // No colour file of that name here: the one installed with the program, if any.
    const std::string installed = defaultColorFile();
    QCOMPARE(options.at("colors").as<std::string>(), installed.empty() ? std::string("blockcolors.conf") : installed);
  }

  void aLocalColourFileOfTheDefaultNameWins() {
    std::ofstream("blockcolors.conf") << "minecraft:stone = 0x808080ff\n";
    auto window = openWindow();
    QVERIFY(window);
    const OptionMap options = window->renderOptions();
    QFile::remove("blockcolors.conf");
    QCOMPARE(options.at("colors").as<std::string>(), std::string("blockcolors.conf"));
  }

  void everyControlReachesTheOptions() {
    auto window = openWindow();
    QVERIFY(window);
    child<QSpinBox>(window.get(), "threadCount")->setValue(8);
    typePath(child<BrowseFile>(window.get(), "colorsPath"), "/x/my colors.conf");
    child<QComboBox>(window.get(), "outputType")->setCurrentIndex(1);
    child<QComboBox>(window.get(), "renderType")->setCurrentIndex(1);
    child<QGroupBox>(window.get(), "slice")->setChecked(true);
    child<QSlider>(window.get(), "sliceAmount")->setValue(77);
    // Checked counts even while greyed out by the mode.
    for (const char* box : {"optionNight", "optionOpaque", "optionCavemode", "optionHeightGradient", "optionUnfinished",
                            "optionRoof"})
      child<QCheckBox>(window.get(), box)->setChecked(true);
    child<QGroupBox>(window.get(), "shadeRange")->setChecked(true);
    child<QSpinBox>(window.get(), "shadeMin")->setValue(-64);
    child<QSpinBox>(window.get(), "shadeMax")->setValue(200);
    const OptionMap options = window->renderOptions();
    QCOMPARE(options.size(), size_t(20));
    for (const char* key : {"unfinished", "roof", "crop"}) QVERIFY2(options.at(key).as<bool>(), key);
    QCOMPARE(options.at("shadeMin").as<int>(), -64);
    QCOMPARE(options.at("shadeMax").as<int>(), 200);
    QCOMPARE(options.at("threads").as<int>(), 8);
    QCOMPARE(options.at("colors").as<std::string>(), std::string("/x/my colors.conf"));
    QCOMPARE(options.at("imageType").as<std::string>(), std::string("region"));
    QCOMPARE(options.at("mode").as<std::string>(), std::string("gray"));
    QCOMPARE(options.at("slice").as<int>(), 77);
    for (const char* key : {"night", "opaque", "cave", "heightgradient"}) QVERIFY(options.at(key).as<bool>());

    child<QComboBox>(window.get(), "renderType")->setCurrentIndex(2);
    QCOMPARE(window->renderOptions().at("mode").as<std::string>(), std::string("color"));
    // Off means absent, never false.
    typePath(child<BrowseFile>(window.get(), "colorsPath"), "", false);
    child<QGroupBox>(window.get(), "slice")->setChecked(false);
    for (const char* box : {"optionNight", "optionOpaque", "optionCavemode", "optionHeightGradient", "optionUnfinished",
                            "optionRoof", "optionCrop", "optionRelief", "optionWaterDepth", "optionBiomes"})
      child<QCheckBox>(window.get(), box)->setChecked(false);
    child<QGroupBox>(window.get(), "shadeRange")->setChecked(false);
    const OptionMap off = window->renderOptions();
    for (const char* key : {"colors", "slice", "night", "opaque", "cave", "heightgradient", "heightline", "unfinished",
                            "roof", "crop", "shadeMin", "shadeMax", "relief", "waterdepth", "biomes", "biomeBlend"})
      QVERIFY2(!off.count(key), key);
  }

  // The relief box turns its strength slider on and off; the slider's value, moved with the
  // keyboard, is the strength the render gets; both boxes are clicked as a user would.
  void reliefAndWaterDepthControls() {
    auto window = openWindow();
    QVERIFY(window);
    auto* relief = child<QCheckBox>(window.get(), "optionRelief");
    auto* strength = child<QSlider>(window.get(), "reliefStrength");
    auto* water = child<QCheckBox>(window.get(), "optionWaterDepth");
    QVERIFY(relief->isChecked() && water->isChecked() && strength->isEnabled());
    QTest::mouseClick(relief, Qt::LeftButton, {}, QPoint(4, relief->height() / 2));
    QVERIFY(!relief->isChecked());
    QVERIFY(!strength->isEnabled());
    QVERIFY(!window->renderOptions().count("relief"));
    QTest::mouseClick(relief, Qt::LeftButton, {}, QPoint(4, relief->height() / 2));
    QVERIFY(strength->isEnabled());
    strength->setFocus();
    QTest::keyClick(strength, Qt::Key_End);
    QCOMPARE(window->renderOptions().at("relief").as<int>(), 100);
    QTest::keyClick(strength, Qt::Key_Home);
    QCOMPARE(window->renderOptions().at("relief").as<int>(), 1);
    QTest::mouseClick(water, Qt::LeftButton, {}, QPoint(4, water->height() / 2));
    QVERIFY(!window->renderOptions().count("waterdepth"));
  }

  // The biome box turns biome colours and their blend spin box off and on, clicked and
  // typed into as a user would; the biome map is a choice of the mode list.
  void biomeControls() {
    auto window = openWindow();
    QVERIFY(window);
    auto* biomes = child<QCheckBox>(window.get(), "optionBiomes");
    auto* blend = child<QSpinBox>(window.get(), "biomeBlend");
    QVERIFY(biomes->isChecked() && blend->isEnabled());
    QVERIFY(!biomes->toolTip().isEmpty());
    QTest::mouseClick(biomes, Qt::LeftButton, {}, QPoint(4, biomes->height() / 2));
    QVERIFY(!biomes->isChecked());
    QVERIFY(!blend->isEnabled());
    QVERIFY(!window->renderOptions().count("biomes"));
    QVERIFY(!window->renderOptions().count("biomeBlend"));
    QTest::mouseClick(biomes, Qt::LeftButton, {}, QPoint(4, biomes->height() / 2));
    QVERIFY(blend->isEnabled());
    blend->setFocus();
    QTest::keyClick(blend, Qt::Key_Up);
    QCOMPARE(window->renderOptions().at("biomeBlend").as<int>(), 3);
    auto* edit = blend->findChild<QLineEdit*>();
    QVERIFY(edit);
    edit->selectAll();
    QTest::keyClicks(edit, "0");
    QCOMPARE(window->renderOptions().at("biomeBlend").as<int>(), 0);
    QVERIFY(window->renderOptions().at("biomes").as<bool>());
    child<QComboBox>(window.get(), "renderType")->setCurrentIndex(3);
    QCOMPARE(window->renderOptions().at("mode").as<std::string>(), std::string("biome"));
  }

  // The slider offers the heights of the dimension selected, negative ones too.
  void sliceRangeFollowsTheDimension() {
    auto window = openWindow();
    QVERIFY(window);
    SaveData data;
    data.name = "Tall";
    data.world = work.path() + "/tall";
    data.dimensions = {{"DIM0", work.path() + "/tall/region", 10, -64, 320},
                       {"DIM-1", work.path() + "/tall/DIM-1/region", 5, 0, 256}};
    QVERIFY(deliver(window.get(), data.world, data));
    auto* dimensions = child<QComboBox>(window.get(), "worldDimension");
    auto* slider = child<QSlider>(window.get(), "sliceAmount");
    auto* label = child<QLabel>(window.get(), "sliceLabel");
    child<QGroupBox>(window.get(), "slice")->setChecked(true);
    dimensions->setCurrentText("Overworld");
    QCOMPARE(slider->minimum(), -64);
    QCOMPARE(slider->maximum(), 319);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(label->text(), QString("-64"));
    QCOMPARE(window->renderOptions().at("slice").as<int>(), -64);
    QTest::keyClick(slider, Qt::Key_End);
    QCOMPARE(label->text(), QString("319"));
    // A dimension with a smaller range takes the value into it.
    dimensions->setCurrentText("The Nether");
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 255);
    QCOMPARE(label->text(), QString("255"));
  }

  // A map of biomes shows its legend beside the map: the biomes of the file written beside
  // the image, in its order and colours. Another map hides it; it comes back with its map.
  void aMapOfBiomesShowsItsLegend() {
    auto window = openWindow();
    QVERIFY(window);
    const QString region = QString::fromStdString(worldPath("go-mc-1.18.1/region"));
    QVERIFY(chooseFolder(window.get(), region));
    QTemporaryDir out;
    const QString image = out.path() + "/biomes.png";
    typePath(child<BrowseFile>(window.get(), "outputPath"), image, false);
    typePath(child<BrowseFile>(window.get(), "colorsPath"), QString::fromStdString(defaultColorFile()), false);
    child<QComboBox>(window.get(), "renderType")->setCurrentIndex(3);  // Biomes
    child<QSpinBox>(window.get(), "threadCount")->setValue(2);
    auto* legend = child<QFrame>(window.get(), "biomeLegend");
    QVERIFY(legend->isHidden());
    auto* render = child<QPushButton>(window.get(), "render");
    QTest::mouseClick(render, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(render->isEnabled(), renderTimeout);
    QVERIFY(!window->findChild<QMessageBox*>("renderError"));
    QTRY_VERIFY(!legend->isHidden());
    auto* list = child<QListWidget>(window.get(), "biomeLegendList");
    // Line for line the legend file: "RRGGBB share name".
    QFile file(image + ".biomes.txt");
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList names;
    QList<QRgb> colours;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
      if (line.isEmpty() || line.startsWith('#')) continue;
      names << line.section(' ', -1);
      colours << (0xff000000u | line.left(6).toUInt(nullptr, 16));
    }
    QVERIFY(!names.isEmpty());
    QCOMPARE(list->count(), names.size());
    for (int i = 0; i < list->count(); ++i) {
      QCOMPARE(list->item(i)->data(Qt::UserRole).toString(), names[i]);
      const QImage swatch = list->item(i)->icon().pixmap(14, 14).toImage();
      QCOMPARE(swatch.pixel(swatch.width() / 2, swatch.height() / 2), colours[i]);
    }
    // The game's biomes by their short names, as words.
    for (int i = 0; i < list->count(); ++i)
      if (names[i].startsWith("minecraft:"))
        QVERIFY2(list->item(i)->text().startsWith(names[i].mid(10).replace('_', ' ') + "  "), qPrintable(list->item(i)->text()));
    if (!qEnvironmentVariableIsEmpty("TERRALYN_SCREENSHOTS"))
      window->grab().save(qEnvironmentVariable("TERRALYN_SCREENSHOTS") + "/legend.png");
    // Another world's map: no legend; back, it returns with its map.
    QVERIFY(chooseWorld(window.get(), "survival"));
    QVERIFY(legend->isHidden());
    QVERIFY(chooseFolder(window.get(), region));
    QVERIFY(!legend->isHidden());
    // After a restart the kept map of biomes has its legend again, read back from the file ...
    const int biomesListed = list->count();
    auto restart = [&] {
      window.reset();
      window = openWindow();
      QVERIFY(window);
      QVERIFY(chooseFolder(window.get(), region));
      QTRY_VERIFY(window->mapTiles()->regionCount() > 0);
      legend = child<QFrame>(window.get(), "biomeLegend");
      list = child<QListWidget>(window.get(), "biomeLegendList");
      render = child<QPushButton>(window.get(), "render");
    };
    restart();
    QTRY_VERIFY(!legend->isHidden());
    QCOMPARE(list->count(), biomesListed);
    for (int i = 0; i < list->count(); ++i) QCOMPARE(list->item(i)->data(Qt::UserRole).toString(), names[i]);
    // ... unless another render has written over that file since: it may not describe this map.
    file.close();
    QVERIFY(file.open(QIODevice::Append | QIODevice::Text));
    file.write("000000   0.00% minecraft:the_void\n");
    file.close();
    restart();
    QTest::qWait(200);
    QVERIFY(legend->isHidden());
    // A render of another mode replaces it with none.
    typePath(child<BrowseFile>(window.get(), "colorsPath"), QString::fromStdString(defaultColorFile()), false);
    child<QSpinBox>(window.get(), "threadCount")->setValue(2);
    child<QComboBox>(window.get(), "renderType")->setCurrentIndex(0);
    typePath(child<BrowseFile>(window.get(), "outputPath"), out.path() + "/plain.png", false);
    QTest::mouseClick(render, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(render->isEnabled(), renderTimeout);
    QVERIFY(legend->isHidden());
  }

  // Greyed (no range of the user's), the shade range boxes show the range a render shades
  // over: the dimension's own.
  void greyedShadeRangeShowsTheDimensions() {
    auto window = openWindow();
    QVERIFY(window);
    SaveData data;
    data.name = "Tall";
    data.world = work.path() + "/tall";
    data.dimensions = {{"DIM0", work.path() + "/tall/region", 10, -64, 320},
                       {"DIM-1", work.path() + "/tall/DIM-1/region", 5, 0, 256}};
    QVERIFY(deliver(window.get(), data.world, data));
    auto* group = child<QGroupBox>(window.get(), "shadeRange");
    auto* low = child<QSpinBox>(window.get(), "shadeMin");
    auto* high = child<QSpinBox>(window.get(), "shadeMax");
    group->setChecked(false);
    auto* dimensions = child<QComboBox>(window.get(), "worldDimension");
    dimensions->setCurrentText("Overworld");
    QVERIFY(!low->isEnabled());
    QCOMPARE(low->value(), -64);
    QCOMPARE(high->value(), 320);
    QVERIFY2(low->toolTip().contains("build range"), qPrintable(low->toolTip()));
    dimensions->setCurrentText("The Nether");
    QCOMPARE(low->value(), 0);
    QCOMPARE(high->value(), 256);
    // Checked, the user's range is the user's: another dimension leaves it.
    group->setChecked(true);
    high->setValue(100);
    dimensions->setCurrentText("Overworld");
    QCOMPARE(high->value(), 100);
    QCOMPARE(window->renderOptions().at("shadeMax").as<int>(), 100);
  }

  // A control greyed out says why in its tooltip.
  void disabledControlsSayWhy() {
    auto window = openWindow();
    QVERIFY(window);
    struct Case {
      const char* control;
      std::function<void()> disable;
      const char* why;
    };
    auto* type = child<QComboBox>(window.get(), "outputType");
    auto* mode = child<QComboBox>(window.get(), "renderType");
    const Case cases[] = {
        {"optionCrop", [&] { type->setCurrentIndex(1); }, "Only for a whole-world image"},
        {"optionNight", [&] { mode->setCurrentIndex(1); }, "Only in the Default mode"},
        {"optionHeightGradient", [&] { mode->setCurrentIndex(2); }, "Only in the Default mode"},
        {"reliefStrength", [&] { child<QCheckBox>(window.get(), "optionRelief")->setChecked(false); }, "Turn on Relief"},
        {"biomeBlend", [&] { child<QCheckBox>(window.get(), "optionBiomes")->setChecked(false); }, "Turn on Biome colours"},
        {"render", [&] { typePath(child<BrowseFile>(window.get(), "outputPath"), QString(), false); },
         "Choose where to save the map"},
    };
    for (const Case& c : cases) {
      QWidget* control = child<QWidget>(window.get(), c.control);
      c.disable();
      QVERIFY2(!control->isEnabled(), c.control);
      QVERIFY2(control->toolTip().contains(c.why), qPrintable(QString("%1: %2").arg(c.control, control->toolTip())));
    }
    // Enabled again, the reason goes.
    type->setCurrentIndex(0);
    QVERIFY(child<QWidget>(window.get(), "optionCrop")->isEnabled());
    QVERIFY(!child<QWidget>(window.get(), "optionCrop")->toolTip().contains("Only for"));
  }

  // A newcomer picks a world and presses Render: the map goes into a folder of the world's
  // in the pictures folder, the dimension named as players say it; the panel of what was
  // written belongs to that world. An output the user chose stays whatever the world.
  void aNewcomerPicksAWorldAndPressesRender() {
    auto window = openWindow();
    QVERIFY(window);
    ScratchFolder scratch;
    const std::string world = scratch.folder("new");
    scratch.file("new/level.dat", nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String("My New")}}}})));
    fixture::writeRegion(scratch.folder("new/region"), 0, 0, fixture::block(0, 0, 2, 2));
    QVERIFY(chooseFolder(window.get(), QString::fromStdString(world)));
    auto* output = child<BrowseFile>(window.get(), "outputPath");
    const QString pictures = home.path() + "/Pictures/Terralyn";
    QCOMPARE(output->path(), pictures + "/My New");
    typePath(child<BrowseFile>(window.get(), "colorsPath"), QString::fromStdString(fixture::writeColors(scratch)), false);
    auto* render = child<QPushButton>(window.get(), "render");
    QVERIFY(render->isEnabled());
    QTest::mouseClick(render, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(render->isEnabled(), renderTimeout);
    QVERIFY(!window->findChild<QMessageBox*>("renderError"));
    const QString image = pictures + "/My New/My New-overworld.png";
    QVERIFY(isPng(image));
    auto* summary = child<QFrame>(window.get(), "renderSummary");
    QVERIFY(!summary->isHidden());
    QVERIFY2(child<QLabel>(window.get(), "renderSummaryText")->text().contains(image),
             qPrintable(child<QLabel>(window.get(), "renderSummaryText")->text()));

    // "Open image" of an image gone since says so.
    QVERIFY(QFile::remove(image));
    QTest::mouseClick(child<QPushButton>(window.get(), "openImage"), Qt::LeftButton);
    QMessageBox* failed = nullptr;
    QTRY_VERIFY((failed = window->findChild<QMessageBox*>("openFailed")));
    QVERIFY2(failed->text().contains(image + " is no longer there"), qPrintable(failed->text()));
    failed->close();

    // Another world: its own default output, and the panel of the other world's render goes.
    QVERIFY(chooseWorld(window.get(), "survival"));
    QCOMPARE(output->path(), pictures + "/1.12.2-survival");
    QVERIFY(summary->isHidden());
    // Typed, the output is the user's from then on.
    QTemporaryDir mine;
    typePath(output, mine.path(), false);
    QVERIFY(chooseFolder(window.get(), QString::fromStdString(world)));
    QCOMPARE(output->path(), mine.path());
    QCOMPARE(window->renderOutput(), QDir(mine.path()).filePath("My New-overworld.png"));
  }

  // "All dimensions" renders each dimension into the output folder under the one naming
  // rule, and the status bar says what became of the chunks, failures counted by kind.
  void allDimensionsAndTheCountsWhenARenderEnds() {
    auto window = openWindow();
    QVERIFY(window);
    ScratchFolder scratch;
    const std::string world = scratch.folder("tiny");
    auto level = nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String("Tiny")}}}}));
    scratch.file("tiny/level.dat", level);
    RegionWriter overworld;
    for (auto [x, z] : fixture::block(0, 0, 4, 4)) overworld.add(x, z, fixture::stoneChunk(x, z));
    overworld.add(5, 5, fixture::stoneChunk(5, 5), 5);  // a compression the game does not write
    overworld.write(scratch.folder("tiny/region") + "/r.0.0.mca");
    fixture::writeRegion(scratch.folder("tiny/DIM-1/region"), -1, 0, fixture::block(0, 0, 2, 1));
    const std::string colors = fixture::writeColors(scratch);

    QVERIFY(chooseFolder(window.get(), QString::fromStdString(world)));
    QCOMPARE(child<QComboBox>(window.get(), "worldDimension")->count(), 2);
    QTemporaryDir out;
    typePath(child<BrowseFile>(window.get(), "outputPath"), out.path(), false);
    typePath(child<BrowseFile>(window.get(), "colorsPath"), QString::fromStdString(colors), false);
    child<QSpinBox>(window.get(), "threadCount")->setValue(2);
    auto* all = child<QCheckBox>(window.get(), "allDimensions");
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(4, all->height() / 2));
    QVERIFY(all->isChecked());
    auto* render = child<QPushButton>(window.get(), "render");
    QTest::mouseClick(render, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(render->isEnabled(), renderTimeout);
    QVERIFY(!window->findChild<QMessageBox*>("renderError"));
    QVERIFY(isPng(out.filePath("Tiny-overworld.png")));
    QVERIFY(isPng(out.filePath("Tiny-nether.png")));
    const QString status = window->statusBar()->currentMessage();
    // Dimensions by the names players know.
    QVERIFY2(status.contains("Overworld: 16 chunks rendered, 1 failed (1 unknown format), 0 unfinished left out"),
             qPrintable(status));
    QVERIFY2(status.contains("The Nether: 2 chunks rendered, 0 failed, 0 unfinished left out"), qPrintable(status));
  }

  void imageIntoAFolderGetsAFileName() {
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(chooseWorld(window.get(), "survival"));
    auto* output = child<BrowseFile>(window.get(), "outputPath");
    auto* type = child<QComboBox>(window.get(), "outputType");
    const QString dimension = window->currentDimension();
    output->setPath(work.path());
    type->setCurrentIndex(0);  // Image
    // Named after the world's level name (the folder is called "survival"), as the title shows it.
    // ... and the dimension as players say it.
    QCOMPARE(dimension, QString("DIM0"));
    QCOMPARE(window->renderOutput(), QDir(work.path()).filePath("1.12.2-survival-overworld.png"));
    QVERIFY2(window->windowTitle().startsWith("1.12.2-survival - Terralyn "), qPrintable(window->windowTitle()));
    type->setCurrentIndex(1);  // Map: the folder receives the region images
    QCOMPARE(window->renderOutput(), work.path());
    QVERIFY(!child<QCheckBox>(window.get(), "optionCrop")->isEnabled());  // region images are whole regions
    type->setCurrentIndex(0);
    QVERIFY(child<QCheckBox>(window.get(), "optionCrop")->isEnabled());
    output->setPath(work.path() + "/mine.png");
    QCOMPARE(window->renderOutput(), work.path() + "/mine.png");
  }

  void settingsSurviveARestart() {
    {
      auto window = openWindow();
      QVERIFY(window);
      child<BrowseFile>(window.get(), "outputPath")->setPath("/out/put");
      child<BrowseFile>(window.get(), "colorsPath")->setPath("/my/colors.conf");
      child<QComboBox>(window.get(), "renderType")->setCurrentIndex(2);
      child<QComboBox>(window.get(), "outputType")->setCurrentIndex(1);
      child<QGroupBox>(window.get(), "slice")->setChecked(true);
      child<QSlider>(window.get(), "sliceAmount")->setValue(64);
      for (const char* box : {"optionNight", "optionCavemode", "optionHeightGradient", "optionOpaque", "openFolder", "autoClose"})
        child<QCheckBox>(window.get(), box)->setChecked(true);
      child<QSpinBox>(window.get(), "threadCount")->setValue(12);
      child<QSlider>(window.get(), "reliefStrength")->setValue(80);
      child<QCheckBox>(window.get(), "optionRelief")->setChecked(false);
      child<QCheckBox>(window.get(), "optionWaterDepth")->setChecked(false);
    }
    {
      auto window = openWindow();
      QVERIFY(window);
      QCOMPARE(child<BrowseFile>(window.get(), "outputPath")->path(), QString("/out/put"));
      QCOMPARE(child<BrowseFile>(window.get(), "colorsPath")->path(), QString("/my/colors.conf"));
      QCOMPARE(child<QComboBox>(window.get(), "renderType")->currentData().toString(), QString("color"));
      QVERIFY(!child<QCheckBox>(window.get(), "optionNight")->isEnabled());
      QCOMPARE(child<QComboBox>(window.get(), "outputType")->currentData().toString(), QString("region"));
      QVERIFY(child<QGroupBox>(window.get(), "slice")->isChecked());
      QCOMPARE(child<QSlider>(window.get(), "sliceAmount")->value(), 64);
      QCOMPARE(child<QLabel>(window.get(), "sliceLabel")->text(), QString("64"));
      for (const char* box : {"optionNight", "optionCavemode", "optionHeightGradient", "optionOpaque", "openFolder", "autoClose"})
        QVERIFY2(child<QCheckBox>(window.get(), box)->isChecked(), box);
      QCOMPARE(child<QSpinBox>(window.get(), "threadCount")->value(), 12);
      QVERIFY(!child<QCheckBox>(window.get(), "optionRelief")->isChecked());
      QVERIFY(!child<QSlider>(window.get(), "reliefStrength")->isEnabled());
      QCOMPARE(child<QSlider>(window.get(), "reliefStrength")->value(), 80);
      QVERIFY(!child<QCheckBox>(window.get(), "optionWaterDepth")->isChecked());
      // Undo the choices that must not act when these tests render.
      child<QCheckBox>(window.get(), "openFolder")->setChecked(false);
      child<QCheckBox>(window.get(), "autoClose")->setChecked(false);
      child<QGroupBox>(window.get(), "slice")->setChecked(false);
      typePath(child<BrowseFile>(window.get(), "colorsPath"), "", false);
    }
    QVERIFY(!QSettings().contains("slice"));
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(!child<QGroupBox>(window.get(), "slice")->isChecked());
    QCOMPARE(child<BrowseFile>(window.get(), "colorsPath")->path(), QString("blockcolors.conf"));
  }

  void storedValuesOutOfRange() {
    {
      QSettings settings;
      settings.setValue("threads", 999);
      settings.setValue("renderType", "Gray");  // case matters
      settings.setValue("outputType", "bogus");
    }
    auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(child<QSpinBox>(window.get(), "threadCount")->value(), 256);
    QCOMPARE(child<QComboBox>(window.get(), "renderType")->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(window.get(), "outputType")->currentIndex(), 0);
  }

  void renderWritesTheImage() {
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(chooseWorld(window.get(), "survival"));
    QTemporaryDir out;
    typePath(child<BrowseFile>(window.get(), "outputPath"), out.path(), false);
    child<QSpinBox>(window.get(), "threadCount")->setValue(2);
    auto* dialog = window->findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    QVERIFY(!dialog->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && dialog->outcome().reported, renderTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isHidden(), 5000);
    const QString image = window->renderOutput();
    QVERIFY2(dialog->outcome().ok, qPrintable(dialog->outcome().error));
    QVERIFY2(isPng(image), qPrintable(image));
    QVERIFY(child<QPushButton>(window.get(), "render")->isEnabled());
    // The last increments may arrive after done; in the end every chunk was counted.
    const QString chunks = child<QLabel>(window.get(), "chunkCount")->text();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "countChunks")->text(), chunks + "/" + chunks, 5000);
    QVERIFY(!window->findChild<QMessageBox*>("renderError"));
  }

  void renderMapWritesRegionImages() {
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(chooseWorld(window.get(), "survival"));
    QTemporaryDir out;
    typePath(child<BrowseFile>(window.get(), "outputPath"), out.path(), false);
    child<QComboBox>(window.get(), "outputType")->setCurrentIndex(1);
    auto* dialog = window->findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && dialog->outcome().reported, renderTimeout);
    const QStringList regions = QDir(out.path()).entryList({"r.*.png"}, QDir::Files);
    QCOMPARE(regions.size(), 4);  // the world has four region files, all holding chunks
    for (const QString& region : regions) QVERIFY(isPng(out.filePath(region)));
  }

  void aFailedRenderIsShown() {
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(chooseWorld(window.get(), "survival"));
    typePath(child<BrowseFile>(window.get(), "outputPath"), work.path() + "/no such folder/world.png", false);
    auto* dialog = window->findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && dialog->outcome().reported, renderTimeout);
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = window->findChild<QMessageBox*>("renderError")), 5000);
    QVERIFY(box->isVisible());
    QVERIFY(!box->text().isEmpty());
    QCOMPARE(box->text(), dialog->outcome().error);
    box->close();
  }

  // A colour file that cannot be used fails the job before anything is written: the map
  // rendered before stays as it was, and the window says which file and why.
  void aBadColourFileLeavesTheImageAlone() {
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(chooseWorld(window.get(), "survival"));
    QTemporaryDir out;
    const QString image = out.path() + "/map.png";
    typePath(child<BrowseFile>(window.get(), "outputPath"), image, false);
    child<QSpinBox>(window.get(), "threadCount")->setValue(2);
    auto* dialog = window->findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && dialog->outcome().reported, renderTimeout);
    QVERIFY2(dialog->outcome().ok, qPrintable(dialog->outcome().error));
    const QByteArray before = contentOf(image);
    QVERIFY(!before.isEmpty());

    const QString colours = work.path() + "/only-comments.conf";
    std::ofstream(colours.toStdString()) << "# nothing but a remark\n";
    typePath(child<BrowseFile>(window.get(), "colorsPath"), colours);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(window.get(), "render")->isEnabled(), 5000);
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    // The image is there: the window asks before replacing it.
    QMessageBox* confirm = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((confirm = window->findChild<QMessageBox*>("confirmOverwrite")), 5000);
    QVERIFY(confirm->text().contains(image));
    QTest::mouseClick(confirm->button(QMessageBox::Yes), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 2 && dialog->outcome().reported, renderTimeout);
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = window->findChild<QMessageBox*>("renderError")), 5000);
    QVERIFY2(box->text().contains(colours) && box->text().contains("holds no colour lines"), qPrintable(box->text()));
    box->close();
    QCOMPARE(contentOf(image), before);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"map.png"});
  }

  // While a world is being read, the dimensions on screen are still the previous world's:
  // typing an output must not enable Render until the answer is in.
  void typingAnOutputWhileAWorldIsReadKeepsRenderOff() {
    auto window = openWindow();
    QVERIFY(window);
    auto* render = child<QPushButton>(window.get(), "render");
    typePath(child<BrowseFile>(window.get(), "outputPath"), QString(), false);
    QVERIFY(!render->isEnabled());
    // While this test holds every open-region permit (a named pipe is no longer opened, so
    // it cannot hold the read), counting the world's chunks waits until it lets them go.
    QTemporaryDir slow;
    fs::copy(worldPath("substrate-1.12.2-survival") + "/region", (slow.path() + "/region").toStdString(),
             fs::copy_options::recursive);
    // The markers of the map on screen are read first: that read opens regions too.
    auto* markers = window->findChild<MarkerReader*>();
    QTRY_VERIFY_WITH_TIMEOUT(!markers->busy(), answerTimeout);
    std::vector<std::unique_ptr<AnvilRegion>> permits;
    while (openRegionPermitsFree() > 0) {
      permits.push_back(std::make_unique<AnvilRegion>(int32_t(permits.size()), 0));
      permits.back()->open(work.path().toStdString());  // no such file: the permit stays taken
    }
    typePath(child<BrowseFile>(window.get(), "customPath"), slow.path());
    typePath(child<BrowseFile>(window.get(), "outputPath"), work.path(), false);
    QVERIFY(!render->isEnabled());
    QCOMPARE(render->toolTip(), QString("Reading the world"));
    QTest::qWait(200);
    QVERIFY(!render->isEnabled());
    permits.clear();  // returns the permits: the read goes on
    QVERIFY(answered(window.get()));
    QVERIFY(render->isEnabled());
  }

  void cancelWithTheButton() {
    auto window = startSlowRender();
    QVERIFY(window);
    auto* dialog = window->findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    auto* cancel = child<QPushButton>(dialog, "cancel");
    QVERIFY(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!cancel->isEnabled());
    QVERIFY(done.count() == 1 || done.wait(renderTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isHidden(), 5000);
    QVERIFY(dialog->outcome().cancelled || dialog->outcome().ok);  // it may have won the race
    QVERIFY(!window->findChild<QMessageBox*>("renderError"));
  }

  void cancelWithEscape() {
    auto window = startSlowRender();
    QVERIFY(window);
    auto* dialog = window->findChild<Render*>();
    QSignalSpy done(dialog, &Render::done);
    // Escape in the window, not only on the progress panel: here on the map.
    QTest::keyClick(window->mapView(), Qt::Key_Escape);
    auto* cancel = child<QPushButton>(dialog, "cancel");
    QVERIFY(done.count() == 1 || !cancel->isEnabled());  // at once, before the job has stopped
    auto* render = child<QPushButton>(window.get(), "render");
    if (done.isEmpty()) QVERIFY(!render->isEnabled());  // no second job while this one stops
    QVERIFY(done.count() == 1 || done.wait(renderTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(render->isEnabled(), 5000);
    QTRY_VERIFY(dialog->isHidden());
  }

  // The progress is a panel in the window, not a modal dialog: the map stays usable, and a
  // render given up says so, without counts that describe nothing written.
  void progressInTheWindowAndACancelSaysSo() {
    auto window = startSlowRender();
    QVERIFY(window);
    auto* panel = window->findChild<Render*>();
    QVERIFY(!panel->isHidden() && !panel->isWindow());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(window->isAncestorOf(panel));
    QSignalSpy done(panel, &Render::done);
    QTest::mouseClick(child<QPushButton>(panel, "cancel"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && panel->outcome().reported, renderTimeout);
    if (!panel->outcome().cancelled) QSKIP("the render finished before the cancel reached it");
    auto* summary = child<QFrame>(window.get(), "renderSummary");
    QTRY_VERIFY(!summary->isHidden());
    const QString text = child<QLabel>(window.get(), "renderSummaryText")->text();
    QVERIFY2(text.startsWith("Render cancelled") && !text.contains("chunks rendered"), qPrintable(text));
    QVERIFY(!window->statusBar()->currentMessage().contains("chunks rendered"));
  }

  // The goal comes from the region headers and never shrinks: chunks left out (unfinished
  // proto-chunks here: bluenbt-1.20.1 has 438 of 633) count as done, so both bars end full
  // at the chunk count the world info gives.
  void progressGoalsAreTheChunksPresent() {
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(chooseFolder(window.get(), QString::fromStdString(worldPath("bluenbt-1.20.1"))));
    QTemporaryDir out;
    typePath(child<BrowseFile>(window.get(), "outputPath"), out.path() + "/map.png", false);
    auto* panel = window->findChild<Render*>();
    QSignalSpy totals(panel, &Render::updatedTotalChunks), totalRender(panel, &Render::updatedTotalRender);
    QSignalSpy done(panel, &Render::done);
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && panel->outcome().reported, renderTimeout);
    QVERIFY2(panel->outcome().ok && panel->outcome().chunksUnfinished > 0, qPrintable(panel->outcome().summary));
    const QString chunks = child<QLabel>(window.get(), "chunkCount")->text();
    QCOMPARE(totals.size(), 1);
    QCOMPARE(QString::number(totals.front().front().toUInt()), chunks);
    QCOMPARE(totalRender.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(panel, "countChunks")->text(), chunks + "/" + chunks, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(panel, "countRender")->text(), chunks + "/" + chunks, 5000);
  }

private:
  // A window whose first world answer has arrived (null if it never came).
  std::unique_ptr<TerralynQt> openWindow() {
    auto window = std::make_unique<TerralynQt>();
    auto* seed = child<QLabel>(window.get(), "seed");
    auto* custom = child<BrowseFile>(window.get(), "customPath");
    if (!QTest::qWaitFor([&] { return seed->text() != "SEED" && custom->isEnabled(); }, answerTimeout)) return nullptr;
    return window;
  }

  static bool answered(TerralynQt* window) {
    auto* custom = child<BrowseFile>(window, "customPath");
    return QTest::qWaitFor([&] { return custom->isEnabled(); }, answerTimeout);
  }

  // Picks a listed world by its folder's name; the inputs lock until its answer is in.
  static bool chooseWorld(TerralynQt* window, const QString& folder) {
    auto* worlds = child<QComboBox>(window, "worldSaves");
    const int index = worlds->findData(folder);
    if (index < 0) return false;
    if (index == worlds->currentIndex()) return true;
    worlds->setCurrentIndex(index);
    if (child<BrowseFile>(window, "customPath")->isEnabled()) return false;
    return answered(window);
  }

  static bool chooseFolder(TerralynQt* window, const QString& folder) {
    typePath(child<BrowseFile>(window, "customPath"), folder);
    if (child<QComboBox>(window, "worldSaves")->isEnabled()) return false;
    return answered(window);
  }

  // Hands the window a world answer as the worker would.
  static bool deliver(TerralynQt* window, const QString& path, const SaveData& data) {
    return QMetaObject::invokeMethod(window, "onSaveInfo", Qt::DirectConnection, Q_ARG(QString, path),
                                     Q_ARG(SaveData, data));
  }

  // The islands world's overworld (1232 chunks) with one worker: long enough to be
  // cancelled mid-way.
  std::unique_ptr<TerralynQt> startSlowRender() {
    auto window = openWindow();
    if (!window || !chooseWorld(window.get(), "islands")) return nullptr;
    child<QComboBox>(window.get(), "worldDimension")->setCurrentText("Overworld");
    typePath(child<BrowseFile>(window.get(), "outputPath"), slowOut.path(), false);
    child<QComboBox>(window.get(), "outputType")->setCurrentIndex(1);
    child<QSpinBox>(window.get(), "threadCount")->setValue(1);
    QTest::mouseClick(child<QPushButton>(window.get(), "render"), Qt::LeftButton);
    if (window->findChild<Render*>()->isHidden()) return nullptr;
    return window;
  }

  QTemporaryDir home, emptyHome, settingsDir, work, slowOut;
  QString saves;
};

int main(int argc, char** argv) {
  // Headless unless a display is asked for explicitly.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
