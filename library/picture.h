// Reading pictures: the header first (size, palette), a guard against pictures too large
// to hold, decoding shrunk on load where the format allows, and exact bicubic scaling
// with libvips (nearest pixel for palette and two-level pictures). Thread-safe: workers
// and the GUI thread call it alike.
#pragma once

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
};

// Reads only the header. Nothing when the file is not a readable picture or too large.
std::optional<PictureInfo> readPictureInfo(const QString& path, QString* error = nullptr);

// Decodes the whole picture as it is (alpha kept).
std::optional<QImage> decodePicture(const QString& path, QString* error = nullptr);

// Decodes the picture and scales it to exactly sizeFor(original size): shrink-on-load
// where the format allows (never below that size), then bicubic (or nearest for palette
// and two-level pictures). rgb=true drops any alpha channel (thumbnails).
std::optional<QImage> decodeScaled(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                   bool rgb, QString* error = nullptr);

// Scales an image to exactly `target`: bicubic, or nearest when `nearest`.
QImage scaleImage(const QImage& image, QSize target, bool nearest);

}  // namespace glimora
