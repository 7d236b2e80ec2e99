// What the PNG decoder (library/decoder_png.cpp) decides before any pixel: whether the
// file may carry an orientation. Internal to the picture library.
#pragma once

#include <QIODevice>

namespace glimora {

// Whether a PNG may carry an orientation: an eXIf chunk before its pixel data, where
// libvips (through libpng) reads the header's metadata. Only the chunk heads are read,
// and the device is left where it was. Most PNGs have none, and then libvips is not asked:
// opening the file through it costs more than reading the chunk heads. A walk that cannot
// finish (a cut-off or odd file) says "may", so that libvips decides.
bool pngMayHaveExif(QIODevice* device);

}  // namespace glimora
