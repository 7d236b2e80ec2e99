// The merge's canvas: the pictures measured (headers only, each file opened once and
// checked on its descriptor) and a libvips image whose strips are made on demand from the
// pictures they cross, each set upright, turned to 8-bit RGB and scaled to its placed
// size. Used by mergePictures on its thread; strips are made on libvips' threads.
#pragma once

#include "base/failure.h"
#include "base/platform.h"
#include "library/colour.h"
#include "library/merge.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace glimora::merging {

struct Picture {
    QString path;
    sys::FileStatus file;   // which file was measured
    QSize size;             // its upright size: the orientation tag applied
    QSize placed;           // where it lands on the canvas
    bool jpeg = false;      // the JPEG decoder can shrink while decoding
    int orientation = 1;    // EXIF orientation, 1 to 8
    bool streams = true;    // decoded strip by strip; else whole
    bool raw = false;       // a camera RAW: read by the picture library, not by libvips
    qint64 wholeBytes = 0;  // memory of a whole decode (when it does not stream)
    // What its stored numbers mean; its pixels are converted to sRGB as they land on the
    // canvas. CMYK pictures are converted by libvips from their own profile on reading,
    // so they count as sRGB here.
    colour::ColourSource colour;
};

// A picture the canvas cannot take. Thrown only where libvips' own C++ calls report by
// exception too (opening and measuring a picture, making its piece inside libvips'
// callbacks), and caught at the canvas's boundary (measure, the making of a piece), where
// it becomes the failure again.
class PictureFailure : public std::exception {
public:
    PictureFailure(Failure::Kind kind, const QString& detail)
        : failure_(kind, detail), what_(detail.toStdString()) {}
    const Failure& failure() const { return failure_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Failure failure_;
    std::string what_;
};

// The decoders of pictures that are decoded whole, by what they hold beside the pixels.
enum class WholeDecoder { Plain, Webp, ProgressiveJpeg };

struct WholeDecode {
    WholeDecoder decoder = WholeDecoder::Plain;
    QSize size;           // as stored
    int bands = 3;
    int sampleBytes = 1;  // per sample, as libvips delivers it
    QByteArray chroma;    // JPEG: libvips' "jpeg-chroma-subsample" ("4:2:0", ...)
};

// The memory, in bytes, that decoding such a picture whole holds at its peak; an upper
// estimate, measured against libvips 8.14: the decoded pixels, and for WebP libwebp's and
// libvips' two 32-bit copies, for a progressive JPEG libjpeg's coefficients.
qint64 wholeDecodeBytes(const WholeDecode& d);

// The header of every picture, in merge order; else the failure of the first that cannot
// be read (its path the subject, its place in `paths` the index).
Outcome<std::vector<Picture>> measure(const QStringList& paths);

// The canvas as a libvips image. A picture's pipeline (and its open file) exists only
// while its strips are being made, so a column of hundreds holds one or two at a time.
class CanvasSource {
public:
    CanvasSource(std::vector<Picture> pictures, MergeAxis axis);
    ~CanvasSource();
    CanvasSource(const CanvasSource&) = delete;
    CanvasSource& operator=(const CanvasSource&) = delete;
    // The failure of the first picture that failed to decode (its path the subject, its
    // place the index), or none.
    Failure failure() const;
    // Makes the canvas image; the source must outlive it.
    Outcome<vips::VImage> image(QSize canvas);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace glimora::merging
