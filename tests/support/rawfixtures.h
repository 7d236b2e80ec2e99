// Camera RAW fixtures made at test time: DNG files written with libtiff, the way cameras
// and converters lay them out (the raw CFA picture in IFD 0, a JPEG preview in a SubIFD).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace glimora::test {

struct DngSpec {
    QSize sensor{64, 48};  // the CFA picture (16-bit RGGB), dark on the left, bright on the right
    int orientation = 1;   // the RAW's own TIFF Orientation tag; none when 0
    QByteArray preview;    // a JPEG preview in a SubIFD; none when empty
    QSize previewSize;     // the size the SubIFD states for it
    int colorSpace = 0;    // EXIF ColorSpace of the RAW (1 sRGB, 2 Adobe RGB); none when 0
};

// Writes the DNG; false (with a test failure's message) when libtiff refuses.
bool writeDng(const QString& path, const DngSpec& spec);

// A DNG of `sensor` pixels whose preview is `preview` as a JPEG carrying its own EXIF
// `previewOrientation` (none when 0) and an ICC profile when `icc` is given.
DngSpec dngWithPreview(const QImage& preview, int rawOrientation, int previewOrientation = 0,
                       const QByteArray& icc = QByteArray(), QSize sensor = QSize(64, 48));

// A JPEG's bytes, with an EXIF orientation tag when `orientation` is not 0 and the image's
// colour space embedded as an ICC profile when it has one.
QByteArray jpegBytes(const QImage& image, int orientation = 0);

}  // namespace glimora::test
