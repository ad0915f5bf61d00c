// What the files of the main window share (terralyn_qt.cpp and terralyn_qt_*.cpp, one per
// job: world choice, options, render control, map panel). Private to the window.
#pragma once

#include <QString>
#include <Qt>

namespace window_parts {
// The colour file's name in the Colours field when the user chose none: the installed one.
inline const QString defaultColorsName = QStringLiteral("blockcolors.conf");
// Dimension list items: the name discovery gives ("DIM-1", "minecraft:the_nether").
constexpr int kDimensionIdRole = Qt::UserRole + 1;
// "Overworld", "The Nether", "The End", or a data pack's dimension by its id.
QString dimensionLabel(const QString& id);
// "Terralyn <version>": the window's title without a world.
QString programTitle();
}  // namespace window_parts
