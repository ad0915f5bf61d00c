// Writes the program's icon (the window icon compiled into terralyn-qt) as PNG files in the
// freedesktop icon theme layout, at the sizes given:
//   terralyn_make_icons OUTPUT_FOLDER 16 32 48 ...  ->  OUTPUT_FOLDER/<n>x<n>/apps/terralyn.png
// Run at build time, so the installed icons always match the window's.
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QImage>
#include <QString>

#include "gui/terralyn_icon.xpm"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER SIZE...\n", argv[0]);
    return 2;
  }
  const QImage icon(terralyn_icon_xpm);
  if (icon.isNull()) {
    std::fprintf(stderr, "%s: the compiled-in icon could not be decoded\n", argv[0]);
    return 1;
  }
  const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
  for (int i = 2; i < argc; ++i) {
    const int side = std::atoi(argv[i]);
    if (side < 8 || side > 1024) {
      std::fprintf(stderr, "%s: size %s is not between 8 and 1024\n", argv[0], argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(side);
    const QString path = folder + QStringLiteral("/terralyn.png");
    const QImage scaled = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!QDir().mkpath(folder) || !scaled.save(path, "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
      return 1;
    }
  }
  return 0;
}
