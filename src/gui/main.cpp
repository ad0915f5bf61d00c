// Terralyn desktop front end. On Windows the program is a GUI-subsystem program whose
// WinMain (from Qt's entry-point library) hands the command line to main in the ANSI
// code page.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QTimer>

#include "base/platform.h"
#include "base/version.h"
#include "gui/terralyn_qt.h"

int main(int argc, char** argv) {
  // Answered before any display is needed, as the command line answers it.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("terralyn-qt %s\n", terralynVersion());
      return 0;
    }
  }
  platform::tuneAllocatorForRendering();
  QCoreApplication::setOrganizationName(QStringLiteral("Terralyn"));
  QCoreApplication::setApplicationName(QStringLiteral("TerralynQt"));
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
  // Crisp on high-DPI screens: layouts in device-independent pixels, icons at full resolution
  // (always so from Qt 6 on).
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
  QApplication app(argc, argv);
  // The installed desktop entry (terralyn.desktop), for the desktop's icon and name.
  QGuiApplication::setDesktopFileName(QStringLiteral("terralyn"));
  TerralynQt window;  // titled with the program's version, and the world on screen
  window.show();
  // For the installation check: start, show the window, quit with success.
  if (QCoreApplication::arguments().contains(QStringLiteral("--quit-after-start")))
    QTimer::singleShot(0, &app, [] {
      std::printf("terralyn-qt started\n");
      QCoreApplication::quit();
    });
  return app.exec();
}
