// Reading pictures, whatever their format: the table of decoders (library/decoder.h)
// says which decoder takes a file, and this file keeps what every format shares: the
// size guard, the decode budget's wait, the size to scale to, scaling and turning
// upright. Also the library's one set-up.
#include "library/picture.h"

#include "base/log.h"
#include "base/platform.h"
#include "library/decoder.h"
#include "library/pictureinternal.h"
#include "library/resample.h"
#include "library/vipsbridge.h"

#include <QImageReader>
#include <QPixelFormat>
#include <QTransform>

#include <atomic>
#include <cassert>
#include <mutex>
#include <utility>

namespace glimora {

namespace {

std::atomic<bool> setUp{false};

// Opens the file with the decoder that takes it, reads its header, settles the size to
// scale to, waits for the budget when one is given, and decodes. The pixels come as
// stored; `info` tells their orientation and upright size, and *target (when sizeFor is
// given) is sizeFor(upright size) turned back to the stored orientation, the size to
// scale the stored pixels to.
std::optional<QImage> decodeWith(const QString& path, const std::function<QSize(QSize)>* sizeFor,
                                 QSize* target, PictureInfo* infoOut, colour::ColourSource* sourceOut,
                                 QString* error, DecodeBudget* budget = nullptr,
                                 DecodeBudget::Lease* lease = nullptr, const QString& name = QString()) {
    PictureProbe probe(path, name);
    if (!probe.open(error)) return std::nullopt;
    const std::unique_ptr<OpenPicture> picture = decoderFor(probe).open(probe, OpenFor::Pixels, error);
    if (!picture) return std::nullopt;
    const PictureInfo& info = picture->info;

    QSize upright;  // sizeFor(info.size)
    if (sizeFor) {
        upright = (*sizeFor)(info.size);
        if (!upright.isValid() || upright.isEmpty()) {
            setError(error, QStringLiteral("no size to scale %1 to").arg(path));
            return std::nullopt;
        }
        *target = uprightSize(upright, info.orientation);
    }
    // Waits for the memory the decode needs; nothing when the budget was closed meanwhile.
    if (budget && lease) {
        *lease = budget->acquire(estimateDecodeBytes(info, sizeFor ? upright : info.size));
        if (!lease->granted()) {
            setError(error, QStringLiteral("stopped: the program is ending"));
            return std::nullopt;
        }
    }
    std::optional<QImage> image = picture->decode(sizeFor ? *target : QSize(), error);
    if (image && infoOut) *infoOut = info;
    if (image && sourceOut) *sourceOut = picture->colour;
    return image;
}

// Converts the (already shrunk) picture from what its numbers mean to the target. An
// sRGB picture for an sRGB target is not touched at all. Pixel layouts the conversion
// does not take (palette, two-level, 16-bit) become 8-bit RGB or RGBA first. False
// only when memory ran out; a profile that cannot be used is logged by the conversion,
// and the picture shown as stored.
bool convertColour(QImage& image, const colour::ColourSource& source, const colour::ColourTarget& target) {
    if (source.kind() == colour::ColourSource::Kind::Srgb && target.isSrgb()) return true;
    switch (image.format()) {
    case QImage::Format_RGB888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_Grayscale8:
        break;
    default:
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        if (image.isNull()) return false;
    }
    colour::convertToTarget(image, source, target);
    return !image.isNull();
}

}  // namespace

bool pixelsAllowed(QSize size, const QString& path, QString* error) {
    if (!size.isValid() || size.isEmpty()) {
        setError(error, QStringLiteral("picture without a valid size: %1").arg(path));
        return false;
    }
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    if (pixels > kMaxPicturePixels) {
        setError(error, QStringLiteral("picture too large (%1 x %2 pixels): %3")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(path));
        return false;
    }
    return true;
}

QSize uprightSize(QSize stored, int orientation) {
    return orientationSwapsSides(orientation) ? stored.transposed() : stored;
}

bool isIndexedFormat(QImage::Format f) {
    return f == QImage::Format_Indexed8 || f == QImage::Format_Mono || f == QImage::Format_MonoLSB;
}

bool formatHasAlpha(QImage::Format f) {
    if (f == QImage::Format_Invalid) return false;
    return QImage::toPixelFormat(f).alphaUsage() == QPixelFormat::UsesAlpha;
}

QImage::Format workingFormat(const QImage& image, bool keepAlpha) {
    return keepAlpha && image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
}

void initPictureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Every picture allocates and frees a few buffers of several megabytes: kept in
        // the heap for the next picture rather than mapped and faulted in afresh.
        sys::tuneHeap();
        // Qt refuses images above 256 MB by default; the largest accepted picture in
        // 32-bit pixels needs 800 MB.
        const qint64 mb = kMaxPicturePixels * 4 / (1024 * 1024) + 64;
        if (QImageReader::allocationLimit() < mb) QImageReader::setAllocationLimit(int(mb));
        if (VIPS_INIT("glimora") != 0) {
            qCWarning(lcGlimora) << "libvips failed to start:" << takeVipsError();
        }
        // Pictures are prepared one per worker thread; libvips' own threads would only
        // multiply the thread count.
        vips_concurrency_set(1);
        // Pipelines here wrap memory that is freed right after use; a cached operation
        // could otherwise be matched against a later image at the same address.
        vips_cache_set_max(0);
        setUp.store(true, std::memory_order_release);
    });
}

void requirePictureLibrary(const char* caller) {
    if (setUp.load(std::memory_order_acquire)) return;
    qCCritical(lcGlimora) << caller << "called before initPictureLibrary()";
    assert(!"the picture library is set up once at start-up, before any picture is read");
    qCWarning(lcGlimora) << "setting up the picture library late, for" << caller;
    initPictureLibrary();
}

bool pictureLibraryStarted() {
    return setUp.load(std::memory_order_acquire);
}

void releaseThreadBuffers() {
    if (setUp.load(std::memory_order_acquire)) vips_thread_shutdown();
}

int jpegShrinkFor(QSize picture, QSize target) {
    if (!picture.isValid() || !target.isValid()) return 1;
    for (int shrink : {8, 4, 2}) {
        if (picture.width() / shrink >= target.width() && picture.height() / shrink >= target.height()) {
            return shrink;
        }
    }
    return 1;
}

qint64 estimateDecodeBytes(const PictureInfo& info, QSize target) {
    const qint64 w = qMax(0, info.size.width());
    const qint64 h = qMax(0, info.size.height());
    const qint64 tw = qMax(0, target.width());
    const qint64 th = qMax(0, target.height());
    qint64 dw = w, dh = h;  // as the decoder delivers it
    qint64 coefficients = 0;
    if (info.format == "jpeg" || info.format == "raw-preview") {
        // A RAW's preview is a JPEG (or a bitmap, which is smaller), held compressed in
        // memory beside its decode: well under a tenth of the coefficients.
        const int shrink = jpegShrinkFor(info.size, target);
        dw = (w + shrink - 1) / shrink;
        dh = (h + shrink - 1) / shrink;
        // A progressive JPEG keeps every DCT coefficient of the whole picture until its
        // last scan, whatever the scale: up to three 16-bit samples per pixel.
        coefficients = w * h * 6;
    }
    if (info.format == "video") {
        // The decoder's frame (YUV, up to 16 bits a sample with its reference frames and
        // padding) before libswscale turns it into the target's RGB.
        coefficients = w * h * 6;
        dw = tw;
        dh = th;
    }
    if (info.format == "raw") {
        // Developed at half size: LibRaw's raw data (16 bits for each of the sensor's four
        // pixels per shown pixel), its four 16-bit channels per pixel, and the 8-bit result.
        coefficients = w * h * (8 + 8 + 3);
    }
    if (info.format == "heif" || info.format == "jxl") {
        // No shrink on load: libheif's or libjxl's planes (up to 16 bits a sample) and its RGBA
        // picture, then the 8-bit copy that is scaled.
        coefficients = w * h * (3 + 8);
    }
    const qint64 decoded = dw * dh * qMax(1, info.depth / 8);
    // A copy in 32 bits unless the decoder gives them, the horizontal reduction, the
    // result, and the result in RGB.
    const qint64 copy = info.depth == 32 ? 0 : dw * dh * 4;
    const qint64 working = tw * dh * 4 + tw * th * 4 + tw * th * 3;
    return coefficients + decoded + copy + working;
}

std::optional<PictureInfo> readPictureInfo(const QString& path, QString* error, const QString& name) {
    requirePictureLibrary("readPictureInfo");
    PictureProbe probe(path, name);
    if (!probe.open(error)) return std::nullopt;
    const std::unique_ptr<OpenPicture> picture = decoderFor(probe).open(probe, OpenFor::Header, error);
    if (!picture) return std::nullopt;
    return picture->info;
}

QImage orientImage(const QImage& stored, int orientation) {
    // Quarter turns of QImage::transformed are exact pixel moves.
    auto turned = [&](qreal degrees) { return stored.transformed(QTransform().rotate(degrees)); };
    switch (validOrientation(orientation)) {
    case 2: return stored.mirrored(true, false);
    case 3: return stored.mirrored(true, true);
    case 4: return stored.mirrored(false, true);
    case 5: return turned(90).mirrored(true, false);
    case 6: return turned(90);
    case 7: return turned(90).mirrored(false, true);
    case 8: return turned(270);
    default: return stored;
    }
}

std::optional<QImage> decodePicture(const QString& path, QString* error, const colour::ColourTarget& target) {
    requirePictureLibrary("decodePicture");
    PictureInfo info;
    colour::ColourSource source;
    std::optional<QImage> image = decodeWith(path, nullptr, nullptr, &info, &source, error);
    if (!image) return image;
    if (!convertColour(*image, source, target)) {
        setError(error, QStringLiteral("out of memory converting the colours of %1").arg(path));
        return std::nullopt;
    }
    if (info.orientation == 1) return image;
    QImage upright = orientImage(*image, info.orientation);
    if (upright.isNull()) {
        setError(error, QStringLiteral("out of memory turning %1 upright").arg(path));
        return std::nullopt;
    }
    return upright;
}

std::optional<QImage> decodeScaled(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                   bool rgb, QString* error, const colour::ColourTarget& colourTarget,
                                   const QString& name) {
    requirePictureLibrary("decodeScaled");
    QSize target;
    PictureInfo info;
    colour::ColourSource source;
    std::optional<QImage> decoded =
        decodeWith(path, &sizeFor, &target, &info, &source, error, nullptr, nullptr, name);
    if (!decoded) return std::nullopt;

    const bool nearest = isIndexedFormat(decoded->format()) || info.indexed;
    QImage image = decoded->convertToFormat(workingFormat(*decoded, !rgb));
    decoded.reset();  // one full picture at a time
    if (image.isNull()) {
        setError(error, QStringLiteral("out of memory converting %1").arg(path));
        return std::nullopt;
    }
    QImage scaled = image.size() == target ? image : scaleImage(image, target, nearest);
    image = QImage();
    if (scaled.isNull()) {
        setError(error, QStringLiteral("cannot scale %1").arg(path));
        return std::nullopt;
    }
    // RGB888 or RGBA8888 here, which the conversion keeps.
    if (!convertColour(scaled, source, colourTarget)) {
        setError(error, QStringLiteral("out of memory converting the colours of %1").arg(path));
        return std::nullopt;
    }
    return orientImage(scaled, info.orientation);
}

std::optional<QImage> decodeThumbnail(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                      DecodeBudget* budget, QString* error, const colour::ColourTarget& colourTarget) {
    requirePictureLibrary("decodeThumbnail");
    QSize target;
    PictureInfo info;
    colour::ColourSource source;
    DecodeBudget::Lease lease;  // held until the full-size pixels are gone
    std::optional<QImage> decoded = decodeWith(path, &sizeFor, &target, &info, &source, error, budget, &lease);
    if (!decoded) return std::nullopt;
    // Scaled straight from the decoder's 32-bit pixels, whatever the format (a palette
    // too), then dropped to RGB and turned upright: turning the small picture costs next
    // to nothing.
    QImage scaled;
    if (decoded->size() == target) {
        scaled = std::move(*decoded);
    } else if (decoded->format() == QImage::Format_RGBA8888 || decoded->format() == QImage::Format_RGBX8888) {
        // The resampler treats the four bytes of a pixel alike: bytes in R, G, B, A order
        // go through it read as B, G, R, A and come back the right way round, without a
        // full-size conversion.
        QImage stored = std::move(*decoded);
        decoded.reset();
        stored.reinterpretAsFormat(QImage::Format_RGB32);
        scaled = resampleBicubic(stored, target);
        if (!scaled.isNull()) scaled.reinterpretAsFormat(QImage::Format_RGBX8888);
    } else {
        scaled = resampleBicubic(*decoded, target);
    }
    decoded.reset();
    lease.release();
    QImage rgb = scaled.convertToFormat(QImage::Format_RGB888);
    scaled = QImage();
    if (!rgb.isNull() && !convertColour(rgb, source, colourTarget)) rgb = QImage();
    if (!rgb.isNull()) rgb = orientImage(rgb, info.orientation);
    if (rgb.isNull()) {
        setError(error, QStringLiteral("out of memory scaling %1").arg(path));
        return std::nullopt;
    }
    return rgb;
}

}  // namespace glimora
