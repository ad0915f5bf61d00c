// World queries for the main window, run on their own thread so that listing saves and
// counting a world's chunks (which reads every region header) never blocks the window.
#pragma once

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
  QString name;   // the display name: the level name as plain text, else the folder's name
  QString world;  // the world folder the dimensions belong to; empty for a bare region folder
  qint64 seed = 0;
  qint64 time = 0;
  qint64 dayTime = 0;
  QString version;
  bool levelKnown = false;  // seed, times and version were read from a level.dat
  QString note;             // what the folder is, when that is worth saying (plain text)
  QVector<SaveDimension> dimensions;  // only dimensions holding chunks, in discovery order
  QString problem;  // why the folder shows nothing, or what could not be read of it (plain text)
};
Q_DECLARE_METATYPE(SaveData)

class Worker : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // The answer for one folder, computed on the calling thread (what getSaveInfoPath sends).
  static SaveData readSave(const QString& path);

signals:
  void updateSavePaths(QStringList names);
  void updateSaveInfo(QString path, SaveData data);

public slots:
  void getSavePaths();                     // answers even when there are no saves
  void getSaveInfoName(QString name);      // a world in the saves folder; empty: no answer
  void getSaveInfoPath(QString path);      // any folder; empty: no answer
};
