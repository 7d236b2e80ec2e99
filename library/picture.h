// Reading pictures: the header first (size, palette), a guard against pictures too large
// to hold, a memory budget for decodes running at once, decoding shrunk on load where
// the format allows, and exact bicubic scaling (the viewers take the nearest pixel for
// palette and two-level pictures). Thread-safe: workers and the GUI thread call it alike.
#pragma once

#include "library/colour.h"
#include "library/decodebudget.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

namespace glimora {

// Pictures whose header claims more pixels than this are refused like undecodable ones.
inline constexpr qint64 kMaxPicturePixels = 200'000'000;

struct PictureInfo {
    QSize size;            // upright: width and height swapped for orientations 5 to 8
    bool indexed = false;  // palette or two-level: scaled with the nearest pixel
    bool hasAlpha = false;
    QByteArray format;     // "jpeg", "png", "gif", "bmp", "tiff", "webp", "heif", "raw-preview"
                           // (a camera RAW's embedded preview), "raw" (a RAW developed), ...
    int depth = 32;        // bits per pixel of the decoder's output
    int orientation = 1;   // the EXIF orientation 1 to 8 that turns the stored pixels upright
};

// Orientation, as EXIF numbers it: 1 upright, 2 mirrored left to right, 3 turned half,
// 4 flipped top to bottom, 5 mirrored over the main diagonal, 6 to be turned a quarter
// clockwise, 7 mirrored over the other diagonal, 8 to be turned a quarter counter-
// clockwise. Other values (0, 9, 65535 and the like) count as 1: shown as stored.
inline int validOrientation(int value) { return value >= 1 && value <= 8 ? value : 1; }
// True for the orientations that swap width and height (5 to 8).
inline bool orientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }
// The stored pixels turned upright; the same image for orientation 1.
QImage orientImage(const QImage& stored, int orientation);

// The one set-up of the picture library, made once at start-up by each face of the
// program (the windows, the command line's merge, the test programs) before any picture
// is read: the allocator, Qt's allocation limit, and libvips (whose start loads its
// modules: tens of milliseconds), on the calling thread. Nothing below starts anything
// itself: calling a function that reads, scales or encodes pictures before this is a
// programming error, which stops a debug build; a release build sets up then, late, with
// a line in the log. Calling it again is free.
void initPictureLibrary();

// Whether initPictureLibrary() has run in this process (libvips started, its modules loaded).
bool pictureLibraryStarted();

// Frees the per-thread buffers of libvips; worker threads call it after each picture.
void releaseThreadBuffers();

// The text libvips left for the failure just seen, taken and cleared in one step under
// libvips' own lock. libvips keeps one error text for the whole process: called right
// after each failing call, a failure's message never carries an earlier one's, and what
// one thread takes no other takes again. `fallback` when libvips left nothing (a failure
// raised by this program's own checks).
QString takeVipsError(const char* fallback = nullptr);

// Pictures are shown upright everywhere: every function below that gives a size or
// pixels gives them after the picture's orientation (EXIF in JPEG, TIFF, PNG and WebP;
// HEIF's own rotation and mirror). JPEG, PNG, GIF, BMP, TIFF and WebP are decoded by Qt,
// HEIC, HEIF and AVIF by libvips' HEIF loader (no shrink on load: the whole picture is
// decoded once); more than 8 bits a sample become 8, and an animation gives its first
// frame.

// Camera RAW files (DNG, CR2, CR3, NEF, NRW, ARW, RAF, ORF, RW2, PEF, SRW) are known by
// their name's suffix and their first bytes, and show the largest preview the camera
// embedded (its size is the picture's size), or, without a usable one, the RAW developed
// at half size; upright by the RAW's own orientation. A reader that opened and checked a
// file itself and passes its descriptor's path (/proc/self/fd/N) gives the file's own
// name as `name`, which the format is judged by; otherwise the path is.

// True when the file is taken for a camera RAW (by its name and its first bytes), whether
// or not it reads.
bool isCameraRaw(const QString& path, const QString& name = QString());

// Reads only the header. Nothing when the file is not a readable picture or too large.
std::optional<PictureInfo> readPictureInfo(const QString& path, QString* error = nullptr,
                                           const QString& name = QString());

// Colour: every function below that gives pixels gives them for `colourTarget` (sRGB
// unless asked otherwise): a picture with an embedded profile or CICP code points is
// converted, after any shrinking, on the calling thread; an untagged or sRGB picture
// for an sRGB target is left exactly as decoded. A profile that cannot be used is
// logged and the picture taken as untagged.

// Decodes the whole picture, upright (alpha kept). A JPEG cut off before its end counts
// as undecodable. A tagged picture in a palette or 16-bit layout comes as 8-bit RGB or
// RGBA (untagged ones for an sRGB target in the decoder's own layout).
std::optional<QImage> decodePicture(const QString& path, QString* error = nullptr,
                                    const colour::ColourTarget& colourTarget = {});

// Decodes the picture for the viewers and scales it to exactly sizeFor(upright size):
// shrink-on-load where the format allows (never below that size), then bicubic (or
// nearest for palette and two-level pictures). rgb=true drops any alpha channel. The
// result is Format_RGB888, or Format_RGBA8888 when rgb=false and the picture has alpha.
std::optional<QImage> decodeScaled(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                   bool rgb, QString* error = nullptr,
                                   const colour::ColourTarget& colourTarget = {},
                                   const QString& name = QString());

// The memory, in bytes, that decoding a picture with this header and scaling it to
// `target` takes at its peak, as decodeThumbnail does it; an upper estimate.
qint64 estimateDecodeBytes(const PictureInfo& info, QSize target);

// A thumbnail: decodes the picture (shrunk on load where the format allows), scales it
// to exactly sizeFor(upright size) with bicubic interpolation, palette and two-level
// pictures included, and drops any alpha channel; the orientation is applied to the
// scaled picture, never to the full decode. With a budget, the decode waits for its
// estimated memory once the header is read. Format_RGB888.
std::optional<QImage> decodeThumbnail(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                      DecodeBudget* budget = nullptr, QString* error = nullptr,
                                      const colour::ColourTarget& colourTarget = {});

// Scales an image to exactly `target`: bicubic, or nearest when `nearest`. Alpha is kept
// (scaled premultiplied). A null image or an empty target gives a null image.
QImage scaleImage(const QImage& image, QSize target, bool nearest);

// Encodes an image in the format that the extension of `fileName` names (".jpg",
// ".jpeg", ".png", ".gif", ".bmp", ".tif", ".webp", letter case ignored); JPEG at quality
// 90, WebP at quality 80 with libwebp's fastest method, GIF through libvips. Nothing for
// other extensions (HEIC, HEIF and AVIF among them: their encoders take far longer than
// a thumbnail may) or when the encoder fails.
std::optional<QByteArray> encodePicture(const QImage& image, const QString& fileName,
                                        QString* error = nullptr);

// True when encodePicture writes the format of this file name's extension.
bool canEncodeExtension(const QString& fileName);

// The JPEG decoder's shrink (1, 2, 4 or 8) for a picture of `picture` pixels that is to
// end up at `target`: the largest whose result stays at least `target` in both sides.
int jpegShrinkFor(QSize picture, QSize target);

}  // namespace glimora
