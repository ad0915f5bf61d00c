// What the desktop tests share: finding a window's parts by object name, and typing a path
// into a path field as a user does.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QtTest>

#include "gui/browse_file.h"

// The child named `name`; a test cannot go on without it.
template <class T> T* child(QObject* parent, const char* name) {
  T* found = parent->findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("no child %s", name);
  return found;
}

// Replaces the field's text with `path`, key by key, and presses Return unless `confirm` is false.
inline void typePath(BrowseFile* field, const QString& path, bool confirm = true) {
  auto* edit = child<QLineEdit>(field, "browsePath");
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, path);
  if (confirm) QTest::keyClick(edit, Qt::Key_Return);
}
