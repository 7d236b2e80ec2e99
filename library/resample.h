// Bicubic resampling of 32-bit pictures to an exact size, separable and vectorised: the
// thumbnail's one scaling step after the decoder's shrink-on-load. Pure and thread-safe.
#pragma once

#include <QImage>
#include <QSize>

namespace glimora {

// Scales to exactly `target` with the bicubic (Catmull-Rom) kernel, widened by the
// reduction factor so that every source pixel counts. Takes Format_RGB32 or
// Format_ARGB32 (the alpha channel is ignored; other formats are converted first) and
// gives Format_RGB32. A null image or an empty target gives a null image.
QImage resampleBicubic(const QImage& image, QSize target);

}  // namespace glimora
