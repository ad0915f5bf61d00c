// The main window: lists the worlds (of the game's saves folder or one the user chose),
// shows the chosen world's seed, days, day phase, version and per-dimension chunk counts,
// keeps the user's choices between runs and starts renders, their progress shown above the
// map. Beside the settings, the map view shows the chosen dimension's last render, and a
// render in progress region by region; when a render ends, a panel above the map says what
// was written. One selection drives everything: the world list, the folder field, the
// output, the map and that panel all follow the world on screen.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QHash>
#include <QMainWindow>
#include <QImage>
#include <QMap>

#include "base/any.h"
#include "core/biome_legend.h"
#include "gui/map_markers.h"
#include "gui/render_progress.h"
#include "gui/worker.h"

class BiomeTable;
class BlockProbe;
class MapTiles;
class MapView;
class MarkerReader;
class MarkersPanel;
struct MarkersRead;
class QFrame;
class QToolButton;
class QLabel;
class QListWidget;
class QPushButton;
class QMenu;
class QStandardItemModel;
class QThread;
class QThreadPool;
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
  // file in that folder named after the world and the dimension. With several dimensions,
  // or into the default output, region images go into a folder of that name (without
  // ".png") in the output folder.
  QString renderOutput() const;  // for the dimension selected
  QString renderOutput(const QString& dimension, bool several) const;
  // Where the map view keeps the tiles of a dimension (its region folder): a folder of
  // MapTiles::cacheRoot() named after a hash of the region folder's path.
  static QString mapFolder(const QString& regionFolder);
  // Where a newcomer's render goes until another output is chosen: a folder per world in
  // the user's pictures folder ("~/Pictures/Terralyn/<world>"); empty without a world.
  QString defaultOutput() const;
  // The saves folder the world list shows (the game's unless the user chose another, which
  // is remembered); an empty folder returns to the game's.
  QString savesFolder() const;
  void setSavesFolder(const QString& folder);
  // The selected dimension's name as discovery gives it ("DIM0", "minecraft:the_nether");
  // the list shows friendly names.
  QString currentDimension() const;
  // The worlds and folders opened last, most recent first (at most kMaxRecentWorlds): the
  // "Recent" menu beside the world list, kept in the settings.
  static constexpr int kMaxRecentWorlds = 8;
  QStringList recentWorlds() const { return recentPaths; }

  MapView* mapView() const { return map; }
  MapTiles* mapTiles() const { return tiles.get(); }
  const MapMarkers* mapMarkers() const { return markers.get(); }

signals:
  void regionFinished(int x, int z, QImage pixels);  // from a render worker, queued
  void getSavePaths(QString folder);  // empty: the game's saves folder
  void getSaveInfo(QString path);
  void getSaveInfoName(QString name);

public slots:
  void startRender();
  void goTo(qint64 blockX, qint64 blockZ);  // centres the map on a block and marks it
  void goToSpawn();   // the world spawn, when the dimension on screen holds it
  void chooseGoTo();  // asks for the block to go to
  // Writes what the map shows at its current detail: the visible area, or the whole
  // dimension. Errors are shown; returns whether the file was written.
  bool saveMapImage(const QString& path, bool visibleOnly);

protected:
  // A world, dimension or region folder dropped onto the window is opened like a chosen one.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;  // Escape cancels a render

private slots:
  // An answer of the worker (a slot, so that tests can hand the window a world).
  void onSaveInfo(const QString& path, const SaveData& data);

private:
  // terralyn_qt.cpp: the window as a whole.
  // The one place where the window shows an error (a render that failed): a message box.
  void showError(const QString& text);
  // Controls that can be greyed out say why: `tip` when enabled, with `whyNot` under it when not.
  static void enableWithReason(QWidget* widget, bool enabled, const QString& tip, const QString& whyNot);
  void loadSettings();
  void saveSettings();

  // terralyn_qt_world.cpp: which world and dimension.
  void setUpWorldQueries();  // the worker on its thread, and the signals to and from it
  void setUpInputTab();
  void fillSaveList(const QString& folder, const SavedWorlds& worlds, const QStringList& leftOut);
  void setUpSavesFolderMenu();
  void fillSavesFolderMenu();
  void rememberRecent(const QString& path, const QString& name);
  void fillRecentMenu();
  void openRecent(const QString& path);
  void restoreLastWorld();
  void selectWorldPath(const QString& path);  // a world of the list
  void selectWorldFolder(const QString& path);  // any folder the user gave
  void lockWorldInputs();
  void showSaveInfo(const QString& path);
  // The world list names the world on screen: its own line, or a line for a folder outside it.
  void followInWorldList(const QString& path, const SaveData& data);
  int listedWorld(const QString& path) const;  // its line in the world list, or -1
  // Says in a message (not only in the status bar) why a folder the user gave shows nothing.
  void showPathProblem(const QString& path, const SaveData& data);
  void updateWorldInputs();  // enabled, with tooltips that say why not
  void showNoWorld();
  void showChunkCount(const QString& dimension);
  // The slice slider spans the build range of the dimension selected.
  void followDimensionRange(const QString& dimension);

  // terralyn_qt_options.cpp: the output and advanced tabs.
  void setUpOutputTab();
  void setUpAdvancedTab();
  void setUpTooltips();
  void followDefaultOutput();  // the output field shows the default while the user chose none
  bool outputIsDefault() const;  // the output field still shows that default
  // Greyed, the shade range boxes show the range a render takes: the dimension's own.
  void followShadeRange();
  void updateOptionControls();  // enabled as the mode and type allow, saying why not

  // terralyn_qt_packs.cpp: the Packs list and the report of blocks without a colour.
  void setUpPacks();
  void showUnknownBlocks();

  // terralyn_qt_render.cpp: running renders.
  void updateRenderButton();
  void startNextDimension();  // takes the first of pendingDimensions
  void onRenderDone();
  void runRender();
  void showRenderSummary(const RenderOutcome& outcome);
  void showCancelled();  // in the summary panel: what was not written

  // terralyn_qt_map.cpp: the map panel.
  void setUpMap();
  void showMapOf(const QString& regionFolder);
  // A render's map arrives over the kept map of its dimension (`drawn`: the output type is
  // one the map shows). When the render completes, its map replaces the kept one, which is
  // written in the background; when it does not, the kept one stays on screen and on disk.
  void beginRenderedMap(const QString& regionFolder, bool drawn);
  void keepRenderedMap();
  void dropRenderedMap();
  void removeOldMaps();  // an earlier version's maps beside the settings
  void onDisk(std::function<void()> work);  // on diskWork: one task after another
  void showPosition(qint64 blockX, qint64 blockZ);
  void updateMapButtons();  // Go to and Spawn: enabled when they can go somewhere, else saying why
  void showLegend();  // the legend of the map on screen, when it is a map of biomes
  // Remembers where the legend of a completed render of `regionFolder` was written (none:
  // forgets), so that a later run shows it again with the kept map.
  void rememberLegend(const QString& regionFolder, const QString& file);
  void recallLegend();  // the remembered legend of the map on screen, when still as written
  // Hands a path to the desktop; says so in a message when nothing could open it.
  void openOnDesktop(const QString& path, const QString& what);
  void chooseMapImage();

  // terralyn_qt_markers.cpp: markers over the map.
  QToolButton* setUpMarkers();  // the button with its menu, for the map's row of buttons
  void saveMarkerSettings();
  bool markersWanted() const;  // some kind shows, or the list is open
  // Reads the markers of the dimension on the map in the background, unless they are read
  // (or being read) already and `again` is false; none while none are wanted.
  void readMarkers(bool again);
  void showMarkers(const MarkersRead& answer);
  void markersButtonTip(const QStringList& notes);

  Ui::TerralynQt* ui;

  // World choice.
  QThread* workerThread = nullptr;
  Worker* worker = nullptr;
  QMap<QString, SaveData> saves;
  QMap<QString, QString> dimensionPaths;
  QStandardItemModel* dimensionItems = nullptr;  // the unsorted items behind worldDimension
  QString shownSavePath;     // the world whose labels and dimensions are on screen
  bool haveSaves = false;    // the world list holds names, not the "No worlds found" line
  int queriesPending = 0;    // world queries asked for and not yet answered
  QString lastWorld;           // to show again at the start (emptied once done)
  bool lastWorldIsFolder = false;
  QString lastDimensionWorld, lastDimension;  // the dimension to select when that world's answer arrives
  QStringList recentPaths, recentNames;  // the "Recent" menu, most recent first
  QString pendingRecent;     // a folder the user chose, remembered once it proves readable
  QString askedPath;         // a folder the user gave: what is wrong with it is shown in a message
  QString chosenSavesFolder;   // the saves folder the user chose; empty: the game's
  QString listedSavesFolder;   // the saves folder the world list shows
  QString worldListTip;        // the world list's tooltip: which folder, what it left out
  QToolButton* savesButton = nullptr;
  QMenu* savesMenu = nullptr;
  QPushButton* recentButton = nullptr;
  QMenu* recentMenu = nullptr;

  // Render control.
  std::shared_ptr<RenderThread> core;
  Render* render = nullptr;
  bool rendering = false;    // a job was started and has not reported done yet
  QString lastOutput;        // where the running or last job writes
  QString lastImageType;     // the job's image type, as the option names it
  QString renderedDimension;         // the dimension of the running or last job
  QString renderedWorld;             // the world of the running or last render
  bool renderedAll = false;          // that render was of every dimension
  QString shownDefaultOutput;        // the default last put in the output field
  QStringList pendingDimensions;     // dimensions still to render after it ("All dimensions")
  QStringList finishedSummaries;     // what became of each finished job's chunks
  QStringList renderErrors;          // why jobs of this render failed

  // Map panel.
  std::unique_ptr<MapTiles> tiles;     // the map shown and kept
  std::unique_ptr<MapTiles> incoming;  // a render's map while it arrives
  QThreadPool* diskWork = nullptr;     // keeps and trims maps away from this thread
  MapView* map = nullptr;
  QString mapRegionFolder;   // the dimension the map shows
  std::unique_ptr<BlockProbe> probe;  // reads the top block under the cursor from mapRegionFolder
  std::unique_ptr<BiomeTable> biomeTable;  // names the probe's numeric biome ids
  QLabel* position = nullptr;         // the status bar's block under the cursor
  QFrame* summary = nullptr;          // what the last render wrote
  QLabel* summaryText = nullptr;
  QPushButton* openImage = nullptr;
  QPushButton* showInFolder = nullptr;
  QPushButton* goToButton = nullptr;
  QPushButton* spawnButton = nullptr;
  QFrame* legend = nullptr;           // beside the map: the biomes of a map of biomes
  QListWidget* legendList = nullptr;
  QHash<QString, std::vector<LegendBiome>> legends;  // by region folder: rendered in this run, or recalled

  // Markers.
  std::unique_ptr<MapMarkers> markers;  // of the dimension on the map
  MarkerReader* markerReader = nullptr;
  MarkersPanel* markersPanel = nullptr;
  QToolButton* markersButton = nullptr;
  QString markersFolder;  // the region folder whose markers are shown or being read; empty: none
};
