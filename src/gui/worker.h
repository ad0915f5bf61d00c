// World queries for the main window, run on their own thread so that listing saves and
// counting a world's chunks (which reads every region header) never blocks the window.
#pragma once

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct SaveDimension {
  QString name;   // as discovery reports it ("DIM0", "DIM-1", "minecraft:overworld", ...)
  QString path;   // the region folder handed to the render
  qint64 chunks = 0;
  int minY = 0, maxY = 256;  // its build range: the lowest block's Y, one above the highest
};

// What the window shows of one folder, as readWorldFolder (discovery/world_folder.h) sees
// it: a world, a dimension folder, a region folder (one dimension "DIMUNKNOWN"), or
// nothing readable (the defaults).
struct SaveData {
  QString folder;  // the folder read: the one asked about, or the folder of a level.dat given
  QString name;   // the display name: the level name as plain text, else the folder's name
  QString world;  // the world folder the dimensions belong to; empty for a bare region folder
  qint64 seed = 0;
  qint64 time = 0;
  qint64 dayTime = 0;
  QString version;          // as the game names it; "before 1.9" for older worlds
  qint64 lastPlayed = -1;   // ms since 1970; -1 when level.dat does not say
  bool levelKnown = false;  // seed, times and version were read from a level.dat
  QString note;             // what the folder is, when that is worth saying (plain text)
  QVector<SaveDimension> dimensions;  // only dimensions holding chunks, in discovery order
  QString problem;  // why the folder shows nothing, or what could not be read of it (plain text)
  QString worldsFolder;  // a folder of worlds (saves, or a game folder's saves) was asked about: where they are
  bool hasSpawn = false;  // level.dat records the world spawn, in a dimension with chunks
  qint64 spawnX = 0, spawnZ = 0;
  QString spawnDimension;  // the spawn's, as `dimensions` names it
};
Q_DECLARE_METATYPE(SaveData)

// One world of the saves folder as the world list shows it (discovery/saved_worlds.h).
struct SavedWorldEntry {
  QString folder;    // its folder's name in the saves folder
  QString path;      // that folder
  QString name;      // the name to show (formatting codes removed)
  QString version;   // "1.20.4", "before 1.9", "unknown"
  qint64 lastPlayed = -1;  // ms since 1970; -1 when unknown
  QImage icon;       // the world's icon.png, null when absent, too big or broken
};
using SavedWorlds = QVector<SavedWorldEntry>;
Q_DECLARE_METATYPE(SavedWorlds)

class Worker : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // The answer for one folder, computed on the calling thread (what getSaveInfoPath sends).
  static SaveData readSave(const QString& path);
  // The worlds of `folder` (empty: the game's saves folder), most recently played first,
  // with their icons; the folders left out (not worlds, or beyond the limit) as "<name>: <why>".
  static SavedWorlds readSaveList(const QString& folder, QStringList* leftOut = nullptr);
  // A world's icon.png, read only when it is a small file holding a small picture (the
  // game writes 64 x 64); a null image otherwise.
  static QImage readWorldIcon(const QString& path);

signals:
  void updateSavePaths(QStringList names);  // the folder names, in the list's order
  void updateSaveList(QString folder, SavedWorlds worlds, QStringList leftOut);  // folder: the one listed
  void updateSaveInfo(QString path, SaveData data);

public slots:
  // The worlds of `folder`, or of the game's saves folder when it is empty; answers both
  // signals even when there are none.
  void getSavePaths(QString folder = QString());
  void getSaveInfoName(QString name);      // a world in the saves folder; empty: no answer
  void getSaveInfoPath(QString path);      // any folder; empty: no answer
};
