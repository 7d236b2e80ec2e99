// The bridge between Qt's images and libvips inside the picture library: pixels handed
// over in both directions, the bicubic reduction, and the orientation libvips reads from
// a header. Internal to the picture library; libvips must have been started
// (initPictureLibrary).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

namespace glimora {

// A VImage over the pixels of `image` (RGB888 or RGBA8888). Rows with padding are packed
// into `storage`; either way the pixels must outlive every use of the VImage.
vips::VImage toVips(const QImage& image, QByteArray& storage);

// The pixels of an 8-bit image of 3 or 4 bands, evaluated now: RGB888 or RGBA8888. A null
// image when the memory cannot be had.
QImage fromVips(const vips::VImage& v);

// Bicubic reduction by exact factors (both at least 1).
vips::VImage reduceCubic(const vips::VImage& in, double hshrink, double vshrink);

// The EXIF orientation of a PNG or WebP, which Qt's readers do not report; libvips reads
// it from the header alone. 1 when the file has none, or one out of range.
int orientationFromVips(const QString& path);

}  // namespace glimora
