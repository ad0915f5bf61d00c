// Takes the screenshots of the documentation: the main window showing a real world, the map
// of a finished render, the window in the middle of a second render (progress above the map,
// the map zoomed meanwhile), and after that render is cancelled (the first map kept). Not a test; run it on a display, e.g.
//   xvfb-run -s "-screen 0 1280x1024x24" build/tests/gui/gui_screenshots docs [RENDER_WORLD]
// It copies a shared world into a temporary game folder and keeps its settings there. The
// shared worlds render within a second; RENDER_WORLD, typed into the custom path before the
// renders, should take a one-worker render several seconds so that the second render is
// caught mid-way (the docs' pictures: tools/make_demo_world's four regions copied to 6 x 6).
#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractItemView>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/browse_file.h"
#include "gui/map_view.h"
#include "gui/render_progress.h"
#include "gui/terralyn_qt.h"
#include "worlds.h"

namespace {
bool waitFor(const std::function<bool()>& condition, int ms) { return QTest::qWaitFor(condition, ms); }

bool save(QWidget* widget, const QString& path) {
  const bool ok = widget->grab().save(path);
  qInfo("%s %s", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) qFatal("usage: gui_screenshots OUTPUT_FOLDER [RENDER_WORLD]");
  const QString docs = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QTemporaryDir home, out, settings;
  const QString world = home.path() + "/.minecraft/saves/Climatic Islands";
  QDir().mkpath(world);
  std::filesystem::copy(worldPath("climatic-islands-1.12-map"), world.toStdString(),
                        std::filesystem::copy_options::recursive);
  // Two more worlds for the world list (their level.dat is all the list reads).
  for (const char* other : {"go-mc-1.18.1", "substrate-1.12.2-survival"}) {
    const QString folder = home.path() + "/.minecraft/saves/" + other;
    QDir().mkpath(folder);
    std::filesystem::copy_file(worldPath(other) + "/level.dat", (folder + "/level.dat").toStdString());
  }
  qputenv("APPDATA", home.path().toUtf8());
  qputenv("HOME", home.path().toUtf8());  // the default output, in its pictures folder
  qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
  QCoreApplication::setOrganizationName("Terralyn");
  QCoreApplication::setApplicationName("TerralynQt");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

  TerralynQt window;
  window.setWindowTitle("Terralyn 1.15");
  window.show();
  auto* dimensions = window.findChild<QComboBox*>("worldDimension");
  auto* worlds = window.findChild<QComboBox*>("worldSaves");
  if (!waitFor([&] { return worlds->isEnabled() && window.findChild<BrowseFile*>("customPath")->isEnabled(); }, 60000))
    qFatal("no world list");
  worlds->setCurrentIndex(worlds->findData("Climatic Islands"));
  if (!waitFor([&] { return dimensions->isEnabled() && dimensions->count() > 0; }, 60000)) qFatal("no world answer");
  dimensions->setCurrentText("Overworld");
  // Typed over the default output, as a user types, so the render button follows.
  auto* output = window.findChild<BrowseFile*>("outputPath")->findChild<QLineEdit*>("browsePath");
  output->selectAll();
  QTest::keyClick(output, Qt::Key_Backspace);
  QTest::keyClicks(output, out.path());
  window.findChild<QComboBox*>("outputType")->setCurrentIndex(1);
  window.findChild<QSpinBox*>("threadCount")->setValue(1);
  QTest::qWait(300);
  bool ok = save(&window, docs + "/screenshot-main.png");
  // The world list open: it is a window of its own, so the screen is grabbed.
  worlds->showPopup();
  QTest::qWait(500);
  const QRect popup = worlds->view()->window()->frameGeometry();
  const QRect area = window.frameGeometry().united(popup).intersected(QRect(window.frameGeometry().topLeft(), QSize(560, 360)));
  const QPixmap screen = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  ok = screen.save(docs + "/screenshot-worlds.png") && ok;
  qInfo("wrote %s", qPrintable(docs + "/screenshot-worlds.png"));
  worlds->hidePopup();
  window.findChild<QTabWidget*>("settings")->setCurrentIndex(1);
  QTest::qWait(300);
  ok = save(&window, docs + "/screenshot-output.png") && ok;
  window.findChild<QTabWidget*>("settings")->setCurrentIndex(2);
  QTest::qWait(300);
  ok = save(&window, docs + "/screenshot-advanced.png") && ok;
  window.findChild<QTabWidget*>("settings")->setCurrentIndex(0);

  if (argc > 2) {
    auto* custom = window.findChild<BrowseFile*>("customPath");
    // The field names the world on screen: typed over, as a user does.
    custom->findChild<QLineEdit*>("browsePath")->selectAll();
    QTest::keyClick(custom->findChild<QLineEdit*>("browsePath"), Qt::Key_Backspace);
    QTest::keyClicks(custom->findChild<QLineEdit*>("browsePath"), QString::fromLocal8Bit(argv[2]));
    QTest::keyClick(custom->findChild<QLineEdit*>("browsePath"), Qt::Key_Return);
    if (!waitFor([&] { return custom->isEnabled() && dimensions->count() > 0; }, 60000)) qFatal("no world answer");
    dimensions->setCurrentText("Overworld");
  }
  auto* render = window.findChild<Render*>();
  auto* renderButton = window.findChild<QPushButton*>("render");
  auto finished = [&] { return render->isHidden() && renderButton->isEnabled(); };

  // The map view after a whole render, with the block under the cursor in the status bar.
  window.findChild<QSpinBox*>("threadCount")->setValue(2);
  renderButton->click();
  waitFor(finished, 300000);
  QTest::qWait(300);
  auto* map = window.mapView();
  map->fitToWindow();
  // The cursor over the first drawn block found along the middle row, for the status bar.
  const QImage shown = map->grab().toImage();
  QPoint over(map->width() / 2, map->height() / 2);
  for (int x = 0; x < shown.width(); ++x)
    if (shown.pixel(x, shown.height() / 2) != shown.pixel(0, 0)) {
      over = QPoint(x + 3, shown.height() / 2);
      break;
    }
  QTest::mouseMove(map, over);
  QTest::qWait(300);
  ok = save(&window, docs + "/screenshot-map.png") && ok;

  // A second render, with one worker: the progress above the map, the new regions arriving
  // over the map kept from the first, and the map zoomed in the meantime.
  window.findChild<QSpinBox*>("threadCount")->setValue(1);
  renderButton->click();
  if (auto* replace = window.findChild<QMessageBox*>("confirmOverwrite")) replace->button(QMessageBox::Yes)->click();
  auto* count = render->findChild<QLabel*>("countRender");
  auto* elapsed = render->findChild<QLabel*>("timeElapsed");
  // Mid-render, with a second on the clock so that there is an estimate.
  waitFor([&] {
    const QStringList parts = count->text().split('/');
    return elapsed->text() != "0:00" && parts.size() == 2 && parts[0].toUInt() > 0;
  }, 20000);
  map->zoomBy(1.6);
  QTest::mouseMove(map, QPoint(map->width() / 2, map->height() / 2));
  QTest::qWait(300);
  ok = save(&window, docs + "/screenshot-render.png") && ok;
  // Cancelled: the map of the first render stays, and the panel says nothing was written.
  render->cancel();
  waitFor(finished, 120000);
  QTest::qWait(300);
  ok = save(&window, docs + "/screenshot-cancelled.png") && ok;
  return ok ? 0 : 1;
}
