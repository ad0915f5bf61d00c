// The small widgets and the progress dialog on their own: path field, clickable label,
// the dialog's clock, estimate and counters.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <thread>

#include "core/render_thread.h"
#include "gui/browse_file.h"
#include "gui/clickable_label.h"
#include "gui/render_progress.h"

namespace {
// Runs `action` on the file dialog that `open` shows, once it is up.
template <class Action> void onFileDialog(Action action) {
  // Call this before browse(), which does not return until the dialog is closed. The zero timer
  // fires from the dialog's own event loop, so the action runs while browse() is still waiting.
  // Actions may capture the test's locals by reference, since those outlive that call.
  QTimer::singleShot(0, [action] {
    QFileDialog* dialog = nullptr;
    // The cast gives null while no modal widget is up or when it is not a QFileDialog, so the
    // macro keeps processing events until the dialog appears.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())), 10000);
    action(dialog);
  });
}
}  // namespace

// Each test builds its own widget, drives it by keys, mouse or direct calls, and checks labels,
// paths and signal counts. The progress dialogs get a RenderThread on which no job is started, so
// every number they show comes from the test itself.
class TestWidgets : public QObject {
  Q_OBJECT

private slots:
  // Moves to an empty scratch folder, so the "current folder" the first test expects is a known
  // one.
  void initTestCase() { QVERIFY(QDir::setCurrent(workDir.path())); }

  void browseStartsInCurrentFolderWhenEmpty() {
    BrowseFile field;
    field.setBrowseType(BrowseFile::OpenDir);
    QSignalSpy cancelled(&field, &BrowseFile::cancel);
    QString startedIn;
    onFileDialog([&](QFileDialog* dialog) {
      startedIn = dialog->directory().absolutePath();
      dialog->reject();
    });
    field.browse();
    QCOMPARE(startedIn, QDir::current().absolutePath());
    // Rejecting the dialog is reported once through cancel, and the field stays empty.
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(field.path().isEmpty());
  }

  void browseStartsAtTheFieldsPath() {
    QTemporaryDir other;
    BrowseFile field;
    field.setBrowseType(BrowseFile::OpenDir);
    field.setPath(other.path());
    QString startedIn;
    onFileDialog([&](QFileDialog* dialog) {
      startedIn = dialog->directory().absolutePath();
      dialog->reject();
    });
    field.browse();
    QCOMPARE(startedIn, QDir(other.path()).absolutePath());
    QCOMPARE(field.path(), other.path());  // cancelled: unchanged
  }

  void choosingAFolderFillsTheFieldAndReportsIt() {
    QTemporaryDir chosen;
    BrowseFile field;
    field.setBrowseType(BrowseFile::OpenDir);
    QSignalSpy done(&field, &BrowseFile::done);
    onFileDialog([&](QFileDialog* dialog) {
      dialog->setDirectory(chosen.path());
      // QFileDialog makes accept() protected while QDialog has it public, hence the cast. The call
      // is virtual, so the file dialog's own version still runs.
      static_cast<QDialog*>(dialog)->accept();
    });
    field.browse();
    QCOMPARE(done.count(), 1);
    // Both sides pass through QDir so that a difference in spelling, such as a trailing slash,
    // does not matter.
    QCOMPARE(QDir(field.path()).absolutePath(), QDir(chosen.path()).absolutePath());
    QCOMPARE(done.at(0).at(0).toString(), field.path());
  }

  void typedPathConfirmedWithEnterCountsAsChosen() {
    BrowseFile field;
    QSignalSpy done(&field, &BrowseFile::done);
    QSignalSpy edited(&field, &BrowseFile::edited);
    auto* edit = field.findChild<QLineEdit*>("browsePath");
    QTest::keyClicks(edit, "/some/where");
    // One signal per character: "/some/where" has 11. Typing alone does not count as choosing;
    // done waits for Enter.
    QCOMPARE(edited.count(), 11);
    QCOMPARE(done.count(), 0);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toString(), QString("/some/where"));
  }

  // Setting the path from code is silent, unlike typing, so a caller can fill the field without
  // setting off what a user's choice would.
  void setPathEmitsNothing() {
    BrowseFile field;
    QSignalSpy done(&field, &BrowseFile::done);
    QSignalSpy edited(&field, &BrowseFile::edited);
    field.setPath("x");
    QCOMPARE(field.path(), QString("x"));
    QCOMPARE(done.count() + edited.count(), 0);
  }

  void clickableLabelReportsEveryButton() {
    ClickableLabel label;
    label.setText("-42");
    QSignalSpy clicked(&label, &ClickableLabel::clicked);
    // Presses without releases: the label reports on the press.
    for (auto button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) QTest::mousePress(&label, button);
    QCOMPARE(clicked.count(), 3);
  }

  void durationsFormatAsClockTimes_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0:00";
    // Part seconds are dropped, not rounded: 59999 ms is 59 whole seconds.
    QTest::newRow("just short of a minute") << qint64(59999) << "0:59";
    QTest::newRow("one minute") << qint64(60000) << "1:00";
    QTest::newRow("just short of an hour") << qint64(3599999) << "59:59";
    QTest::newRow("one hour") << qint64(3600000) << "1:00:00";
    // 36061 s is 10 h (36000 s) plus 61 s, so minutes and seconds are padded to two digits once
    // hours are shown.
    QTest::newRow("ten hours and a bit") << qint64(36061000) << "10:01:01";
  }
  void durationsFormatAsClockTimes() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(Render::formatDuration(ms), text);
  }

  void timeLeftFollowsThePaceSoFar_data() {
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<uint>("finishedChunks");
    QTest::addColumn<uint>("finishedRender");
    QTest::addColumn<uint>("totalChunks");
    QTest::addColumn<uint>("totalRender");
    QTest::addColumn<qint64>("left");
    // Reading a quarter done, drawing behind it (regions report when complete): the pace of
    // the phase further along.
    QTest::newRow("a quarter read after 10 s") << qint64(10000) << 50u << 10u << 200u << 200u << qint64(30000);
    // Drawing at 100 of 200 is further along than reading at 20, so the other half takes another
    // 10 s; reading's pace would have given 90 s.
    QTest::newRow("drawing ahead") << qint64(10000) << 20u << 100u << 200u << 200u << qint64(10000);
    // With no totals, or with nothing finished as in the next row, there is no pace to divide by,
    // and the answer is 0.
    QTest::newRow("no totals yet") << qint64(5000) << 0u << 0u << 0u << 0u << qint64(0);
    QTest::newRow("nothing finished") << qint64(5000) << 0u << 0u << 10u << 10u << qint64(0);
    QTest::newRow("all done") << qint64(5000) << 10u << 10u << 10u << 10u << qint64(0);
    // Finished ahead of a total still being counted: no negative (wrapped) estimate.
    QTest::newRow("ahead of the total") << qint64(5000) << 30u << 0u << 10u << 10u << qint64(0);
    QTest::newRow("reading done, drawing not counted yet") << qint64(6000) << 10u << 0u << 10u << 0u << qint64(0);
  }
  void timeLeftFollowsThePaceSoFar() {
    QFETCH(qint64, elapsed);
    QFETCH(uint, finishedChunks);
    QFETCH(uint, finishedRender);
    QFETCH(uint, totalChunks);
    QFETCH(uint, totalRender);
    QFETCH(qint64, left);
    QCOMPARE(Render::timeLeft(elapsed, finishedChunks, finishedRender, totalChunks, totalRender), left);
  }

  // Totals replace the goal, while finished counts are increments that add up: 5 + 7 + 0 = 12.
  // Label and bar must agree.
  void incrementsAddUpInTheCountLabels() {
    RenderThread thread;
    Render dialog(&thread);
    dialog.updateTotalChunks(400);
    dialog.updateFinishedChunks(5);
    dialog.updateFinishedChunks(7);
    dialog.updateFinishedChunks(0);
    dialog.updateTotalRender(400);
    dialog.updateFinishedRender(3);
    QCOMPARE(dialog.findChild<QLabel*>("countChunks")->text(), QString("12/400"));
    QCOMPARE(dialog.findChild<QLabel*>("countRender")->text(), QString("3/400"));
    QCOMPARE(dialog.findChild<QProgressBar*>("progress_chunks")->value(), 12);
    QCOMPARE(dialog.findChild<QProgressBar*>("progress_chunks")->maximum(), 400);
  }

  void bridgeSignalsFromAnotherThreadReachTheCounters() {
    RenderThread thread;
    Render dialog(&thread);
    dialog.updateTotalChunks(100);
    // The dialog belongs to the main thread, so signals emitted here have to be queued over to it
    // before they may touch its widgets.
    std::thread reporter([&dialog] {
      for (int i = 0; i < 10; ++i) emit dialog.updatedFinishedChunks(2);
    });
    // After the join all ten signals have been emitted, but join() runs no event loop. The label
    // reaches 10 x 2 = 20 once the wait below processes events.
    reporter.join();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QLabel*>("countChunks")->text(), QString("20/100"), 5000);
  }

  // A panel of the window, not a dialog of its own: nothing to close, Escape cancels.
  void panelIsNoWindowAndEscapeCancels() {
    RenderThread thread;
    // Declared after the thread, so it is destroyed first and takes the panel, its child, along
    // while the thread object still exists.
    QWidget window;
    auto* panel = new Render(&thread, &window);
    QVERIFY(!panel->isWindow());
    auto* cancel = panel->findChild<QPushButton*>("cancel");
    QVERIFY(cancel->isEnabled());
    QTest::keyClick(panel, Qt::Key_Escape);
    // The button is disabled by the key press itself, with no waiting, so a second cancel cannot
    // be clicked.
    QVERIFY(!cancel->isEnabled());
    QCOMPARE(cancel->text(), QString("Stopping\u2026"));
  }

private:
  QTemporaryDir workDir;
};

int main(int argc, char** argv) {
  // Headless unless a display is asked for explicitly.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform plugin is chosen in this constructor, so the variable above must be set first.
  QApplication app(argc, argv);
  TestWidgets test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_widgets.moc"
