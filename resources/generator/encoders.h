// Encoding of drawn pictures into the file formats of gmimg: PNG through Qt, GIF through
// libvips (cgif), ICO with several sizes. Main thread of the generator only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace gmimg {

// Each returns the whole file, or an empty array when encoding failed.
QByteArray encodePng(const QImage& img);
QByteArray encodeGif(const QImage& img);
// One icon entry per image, in the order given: 256-pixel entries are stored as PNG,
// smaller ones as 32-bit bitmaps with a transparency mask.
QByteArray encodeIco(const QList<QImage>& images);

}  // namespace gmimg
