// Writes a camera RAW fixture for the end-to-end tests, which have no libtiff of their
// own: a DNG whose embedded JPEG preview is one colour.
//   make-dng <file.dng> <width>x<height> <#rrggbb>
#include "support/rawfixtures.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-dng <file.dng> <width>x<height> <#rrggbb>\n");
        return 2;
    }
    const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
    bool wOk = false, hOk = false;
    const int w = size.value(0).toInt(&wOk), h = size.value(1).toInt(&hOk);
    const QColor colour(QString::fromLocal8Bit(argv[3]));
    if (size.size() != 2 || !wOk || !hOk || w <= 0 || h <= 0 || w > 8000 || h > 8000 || !colour.isValid()) {
        std::fprintf(stderr, "make-dng: a size such as 320x240 and a colour such as #6040a0, please\n");
        return 2;
    }
    QImage preview(w, h, QImage::Format_RGB32);
    preview.fill(colour);
    if (!glimora::test::writeDng(QString::fromLocal8Bit(argv[1]), glimora::test::dngWithPreview(preview, 1))) {
        std::fprintf(stderr, "make-dng: libtiff did not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
