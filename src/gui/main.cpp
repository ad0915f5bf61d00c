// Terralyn desktop front end. On Windows the program is a GUI-subsystem program whose
// WinMain (from Qt's entry-point library) hands the command line to main in the ANSI
// code page.
#include <QApplication>

#include "base/platform.h"
#include "gui/terralyn_qt.h"

int main(int argc, char** argv) {
  platform::tuneAllocatorForRendering();
  QCoreApplication::setOrganizationName(QStringLiteral("Terralyn"));
  QCoreApplication::setApplicationName(QStringLiteral("TerralynQt"));
  // Crisp on high-DPI screens: layouts in device-independent pixels, icons at full resolution.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QApplication app(argc, argv);
  TerralynQt window;  // titled with the program's version, and the world on screen
  window.show();
  return app.exec();
}
