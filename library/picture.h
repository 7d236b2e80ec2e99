// Reading pictures: the header first (size, palette), a guard against pictures too large
// to hold, decoding shrunk on load where the format allows, and exact bicubic scaling
// with libvips (nearest pixel for palette and two-level pictures). Thread-safe: workers
// and the GUI thread call it alike.
#pragma once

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
    QSize size;
    bool indexed = false;  // palette or two-level: scaled with the nearest pixel
    bool hasAlpha = false;
    QByteArray format;     // "jpeg", "png", "gif", "bmp", "tiff", ...
};

// One-time set-up of the decoders (libvips, Qt's allocation limit). Every function here
// calls it; calling it again is free.
void initPictureLibrary();

// Frees the per-thread buffers of libvips; worker threads call it after each picture.
void releaseThreadBuffers();

// Reads only the header. Nothing when the file is not a readable picture or too large.
std::optional<PictureInfo> readPictureInfo(const QString& path, QString* error = nullptr);

// Decodes the whole picture as it is (alpha kept). A JPEG cut off before its end counts
// as undecodable.
std::optional<QImage> decodePicture(const QString& path, QString* error = nullptr);

// Decodes the picture and scales it to exactly sizeFor(original size): shrink-on-load
// where the format allows (never below that size), then bicubic (or nearest for palette
// and two-level pictures). rgb=true drops any alpha channel (thumbnails). The result is
// Format_RGB888, or Format_RGBA8888 when rgb=false and the picture has alpha.
std::optional<QImage> decodeScaled(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                   bool rgb, QString* error = nullptr);

// Scales an image to exactly `target`: bicubic, or nearest when `nearest`. Alpha is kept
// (scaled premultiplied). A null image or an empty target gives a null image.
QImage scaleImage(const QImage& image, QSize target, bool nearest);

// Encodes an image in the format that the extension of `fileName` names (".jpg",
// ".jpeg", ".png", ".gif", ".bmp", ".tif", letter case ignored); JPEG at quality 90,
// GIF through libvips. Nothing for other extensions or when the encoder fails.
std::optional<QByteArray> encodePicture(const QImage& image, const QString& fileName,
                                        QString* error = nullptr);

// The JPEG decoder's shrink (1, 2, 4 or 8) for a picture of `picture` pixels that is to
// end up at `target`: the largest whose result stays at least `target` in both sides.
int jpegShrinkFor(QSize picture, QSize target);

}  // namespace glimora
