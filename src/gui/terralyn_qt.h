// The main window: lists the worlds, shows the chosen world's seed, days, day phase,
// version and per-dimension chunk counts, keeps the user's choices between runs and
// starts renders through the modal progress dialog.
#pragma once

#include <memory>

#include <QMainWindow>
#include <QMap>

#include "base/any.h"
#include "gui/worker.h"

class QStandardItemModel;
class QThread;
class Render;
class RenderThread;

namespace Ui {
class TerralynQt;
}

class TerralynQt : public QMainWindow {
  Q_OBJECT

public:
  explicit TerralynQt(QWidget* parent = nullptr);
  ~TerralynQt() override;  // stops the world queries, saves the settings

  // The options of the next render as the controls set them; an option that is off is
  // absent. The colour file "blockcolors.conf" falls back to the installed one.
  OptionMap renderOptions() const;  // for the dimension selected
  OptionMap renderOptions(const QString& dimension) const;
  // Where the render writes: the output field, or for "Image" with a folder there, a
  // file in that folder named after the world and the dimension. With several dimensions
  // region images go into a folder of that name (without ".png") in the output folder.
  QString renderOutput() const;  // for the dimension selected
  QString renderOutput(const QString& dimension, bool several) const;

signals:
  void getSavePaths();
  void getSaveInfo(QString path);
  void getSaveInfoName(QString name);

public slots:
  void startRender();

private slots:
  // An answer of the worker (a slot, so that tests can hand the window a world).
  void onSaveInfo(const QString& path, const SaveData& data);

private:
  void setUpWorldQueries();  // the worker on its thread, and the signals to and from it
  void setUpInputTab();
  void setUpOutputTab();
  void setUpAdvancedTab();
  void fillSaveList(const QStringList& list);
  void selectWorldName(const QString& name);
  void selectWorldFolder(const QString& path);
  void lockWorldInputs();
  void showSaveInfo(const QString& path);
  void showNoWorld();
  void showChunkCount(const QString& dimension);
  void updateRenderButton();
  void startNextDimension();  // takes the first of pendingDimensions
  void onRenderDone();
  // The slice slider spans the build range of the dimension selected.
  void followDimensionRange(const QString& dimension);
  // The one place where the window shows an error (a render that failed): a message box.
  void showError(const QString& text);
  void loadSettings();
  void saveSettings();

  Ui::TerralynQt* ui;
  QThread* workerThread = nullptr;
  Worker* worker = nullptr;
  std::shared_ptr<RenderThread> core;
  Render* render = nullptr;
  QMap<QString, SaveData> saves;
  QMap<QString, QString> dimensionPaths;
  QStandardItemModel* dimensionItems = nullptr;  // the unsorted items behind worldDimension
  QString shownSavePath;     // the world whose labels and dimensions are on screen
  bool haveSaves = false;    // the world list holds names, not the "No worlds found" line
  bool rendering = false;    // a job was started and has not reported done yet
  int queriesPending = 0;    // world queries asked for and not yet answered
  QString lastOutput;        // where the running or last job writes
  QString renderedDimension;         // the dimension of the running or last job
  QStringList pendingDimensions;     // dimensions still to render after it ("All dimensions")
  QStringList finishedSummaries;     // what became of each finished job's chunks
  QStringList renderErrors;          // why jobs of this render failed
};
