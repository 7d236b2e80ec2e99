// Reading pictures: the header first (size, palette), a guard against pictures too large
// to hold, a memory budget for decodes running at once, decoding shrunk on load where
// the format allows, and exact bicubic scaling (the viewers take the nearest pixel for
// palette and two-level pictures). Thread-safe: workers and the GUI thread call it alike.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QWaitCondition>
#include <functional>
#include <optional>
#include <utility>

namespace glimora {

// Pictures whose header claims more pixels than this are refused like undecodable ones.
inline constexpr qint64 kMaxPicturePixels = 200'000'000;

struct PictureInfo {
    QSize size;
    bool indexed = false;  // palette or two-level: scaled with the nearest pixel
    bool hasAlpha = false;
    QByteArray format;     // "jpeg", "png", "gif", "bmp", "tiff", ...
    int depth = 32;        // bits per pixel of the decoder's output
};

// One-time set-up of the picture library: the allocator, Qt's allocation limit and
// libvips (whose start loads its modules: tens of milliseconds). Call it before using
// libvips directly; the functions here set up what they need themselves, and start
// libvips only where they use it (scaleImage, GIF encoding). Calling it again is free.
void initPictureLibrary();

// Frees the per-thread buffers of libvips; worker threads call it after each picture.
void releaseThreadBuffers();

// Reads only the header. Nothing when the file is not a readable picture or too large.
std::optional<PictureInfo> readPictureInfo(const QString& path, QString* error = nullptr);

// Decodes the whole picture as it is (alpha kept). A JPEG cut off before its end counts
// as undecodable.
std::optional<QImage> decodePicture(const QString& path, QString* error = nullptr);

// Decodes the picture for the viewers and scales it to exactly sizeFor(original size):
// shrink-on-load where the format allows (never below that size), then bicubic (or
// nearest for palette and two-level pictures). rgb=true drops any alpha channel. The
// result is Format_RGB888, or Format_RGBA8888 when rgb=false and the picture has alpha.
std::optional<QImage> decodeScaled(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                   bool rgb, QString* error = nullptr);

// Bounds the memory of the pictures decoded at the same time: each decode asks for its
// estimated bytes first and waits until they fit beside the decodes under way. One
// decode always runs, however large. First come, first served, so a large picture is not
// passed over for ever by small ones. Thread-safe.
class DecodeBudget {
public:
    explicit DecodeBudget(qint64 bytes) : limit_(bytes) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // The bytes taken until release() or destruction.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { release(); }
        void release();

    private:
        friend class DecodeBudget;
        DecodeBudget* budget_ = nullptr;
        qint64 bytes_ = 0;
    };

    // Blocks until the bytes fit (or nothing else is decoding).
    Lease acquire(qint64 bytes);
    qint64 limit() const { return limit_; }

private:
    void give(qint64 bytes);

    const qint64 limit_;
    QMutex mutex_;
    QWaitCondition changed_;
    qint64 inUse_ = 0;
    int running_ = 0;
    quint64 nextTicket_ = 0;
    quint64 serving_ = 0;
};

// The decoders of the thumbnail workers share this many bytes: a few photographs at once,
// but only one picture at a time that does not shrink on load and comes near
// kMaxPicturePixels.
inline constexpr qint64 kThumbnailDecodeBudget = qint64(512) * 1024 * 1024;

// The memory, in bytes, that decoding a picture with this header and scaling it to
// `target` takes at its peak, as decodeThumbnail does it; an upper estimate.
qint64 estimateDecodeBytes(const PictureInfo& info, QSize target);

// A thumbnail: decodes the picture (shrunk on load where the format allows), scales it
// to exactly sizeFor(original size) with bicubic interpolation, palette and two-level
// pictures included, and drops any alpha channel. With a budget, the decode waits for
// its estimated memory once the header is read. Format_RGB888.
std::optional<QImage> decodeThumbnail(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                      DecodeBudget* budget = nullptr, QString* error = nullptr);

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
