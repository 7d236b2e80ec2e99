#include "library/picture.h"
#include "library/pngwriter.h"

#include "base/log.h"
#include "base/platform.h"
#include "library/resample.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPixelFormat>
#include <QTransform>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <libdeflate.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#ifdef __GLIBC__
#endif

namespace glimora {

namespace {

std::atomic<bool> vipsStarted{false};

// What every decode needs; cheap, and without libvips.
void initDecoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Every picture allocates and frees a few buffers of several megabytes: kept in
        // the heap for the next picture rather than mapped and faulted in afresh.
        sys::tuneHeap();
        // Qt refuses images above 256 MB by default; the largest accepted picture in
        // 32-bit pixels needs 800 MB.
        const qint64 mb = kMaxPicturePixels * 4 / (1024 * 1024) + 64;
        if (QImageReader::allocationLimit() < mb) QImageReader::setAllocationLimit(int(mb));
    });
}

// A file that notes when the decoder asks for bytes beyond its end. A complete JPEG
// stops reading at its end marker; a cut-off one keeps asking (and Qt's decoder then
// quietly fills the rest with grey).
class EndWatchingFile : public QFile {
public:
    using QFile::QFile;
    bool readPastEnd() const { return readPastEnd_; }
    void resetWatch() { readPastEnd_ = false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = QFile::readData(data, maxSize);
        if (n == 0 && maxSize > 0) readPastEnd_ = true;
        return n;
    }

private:
    bool readPastEnd_ = false;
};

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

bool isIndexedFormat(QImage::Format f) {
    return f == QImage::Format_Indexed8 || f == QImage::Format_Mono || f == QImage::Format_MonoLSB;
}

bool formatHasAlpha(QImage::Format f) {
    if (f == QImage::Format_Invalid) return false;
    return QImage::toPixelFormat(f).alphaUsage() == QPixelFormat::UsesAlpha;
}

// Qt numbers orientations by the transformation that turns the stored pixels upright.
int orientationOf(QImageIOHandler::Transformations t) {
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

QSize uprightSize(QSize stored, int orientation) {
    return orientationSwapsSides(orientation) ? stored.transposed() : stored;
}

// The EXIF orientation of a PNG or WebP, which Qt's readers do not report; libvips reads
// it from the header alone (and gives 1 for values out of range).
int orientationFromVips(const QString& path) {
    if (!QFileInfo(path).isFile()) return 1;
    initPictureLibrary();
    try {
        const vips::VImage v = vips::VImage::new_from_file(QFile::encodeName(path).constData());
        if (vips_image_get_typeof(v.get_image(), VIPS_META_ORIENTATION) == 0) return 1;
        return validOrientation(v.get_int(VIPS_META_ORIENTATION));
    } catch (const vips::VError&) {
        takeVipsError();  // no orientation: shown as stored
        return 1;
    }
}

// Whether a PNG may carry an orientation: an eXIf chunk before its pixel data, where
// libvips (through libpng) reads the header's metadata. Only the chunk heads are read, and
// the device is left where it was. Most PNGs have none, and then libvips need not start:
// loading its modules costs more than decoding a picture. A walk that cannot finish
// (a cut-off or odd file) says "may", so that libvips decides as before.
bool pngMayHaveExif(QIODevice* device) {
    if (!device || device->isSequential()) return true;
    const qint64 was = device->pos();
    bool may = true;
    qint64 at = 8;  // past the signature
    for (int chunks = 0; chunks < 4096; ++chunks) {
        uchar head[8];
        if (!device->seek(at) || device->read(reinterpret_cast<char*>(head), 8) != 8) break;
        const quint32 length = quint32(head[0]) << 24 | quint32(head[1]) << 16 | quint32(head[2]) << 8 | head[3];
        if (std::memcmp(head + 4, "eXIf", 4) == 0) break;
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) {
            may = false;
            break;
        }
        at += 12 + qint64(length);
    }
    device->seek(was);
    return may;
}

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

// Header checks shared by every decode through Qt. Fills `info` (its size upright);
// false with a message otherwise.
bool readHeader(QImageReader& reader, const QString& path, PictureInfo& info, QString* error) {
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        setError(error, QStringLiteral("not a readable picture: %1 (%2)").arg(path, reader.errorString()));
        return false;
    }
    const QSize size = reader.size();
    if (!pixelsAllowed(size, path, error)) return false;
    const QImage::Format f = reader.imageFormat();
    info.format = reader.format();
    if (info.format == "jpeg" || info.format == "tiff") {
        info.orientation = orientationOf(reader.transformation());
    } else if (info.format == "webp" || (info.format == "png" && pngMayHaveExif(reader.device()))) {
        info.orientation = orientationFromVips(path);
    }
    info.size = uprightSize(size, info.orientation);
    if (f != QImage::Format_Invalid) info.depth = qMax(8, int(QImage::toPixelFormat(f).bitsPerPixel()));
    // Every GIF is a palette picture, whatever pixel format Qt decodes it into.
    info.indexed = isIndexedFormat(f) || info.format == "gif";
    info.hasAlpha = formatHasAlpha(f);
    return true;
}

// HEIC, HEIF and AVIF: an ISO media file whose first box is "ftyp", which libvips' HEIF
// loader (through libheif) confirms. Qt has no reader for them.
bool looksLikeHeif(QFile& file, const QString& path) {
    const QByteArray head = file.peek(12);
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    initPictureLibrary();
    return vips_foreign_is_a("heifload", QFile::encodeName(path).constData()) != 0;
}

// The HEIF loader's header: the size of the whole picture (a grid of tiles counts as
// the picture it makes), already turned by libheif, so orientation 1.
std::optional<vips::VImage> openHeif(const QString& path, PictureInfo& info, QString* error) {
    try {
        // Damaged data fails the decode rather than showing as grey, as the merge judges it.
        vips::VImage v = vips::VImage::heifload(QFile::encodeName(path).constData(),
                                                vips::VImage::option()
                                                    ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                    ->set("fail_on", VIPS_FAIL_ON_ERROR));
        if (!pixelsAllowed(QSize(v.width(), v.height()), path, error)) return std::nullopt;
        info.size = QSize(v.width(), v.height());
        info.format = "heif";
        info.orientation = 1;
        info.hasAlpha = v.bands() == 2 || v.bands() == 4;
        info.depth = info.hasAlpha ? 32 : 24;
        info.indexed = false;
        return v;
    } catch (const vips::VError& e) {
        setError(error, QStringLiteral("not a readable picture: %1 (%2)").arg(path, takeVipsError(e.what())));
        return std::nullopt;
    }
}

QImage fromVips(const vips::VImage& v);

// Decodes a HEIF picture once, whole, into 8-bit RGB (RGBA when it has alpha). With
// `atLeast`, the decoded pixels are averaged down by the largest whole factor that keeps
// them at least that large, in the same pass that reads them (HEIF has no shrink on
// load: this is the nearest thing, and no full-size copy is made beside libheif's).
std::optional<QImage> decodeHeif(vips::VImage v, const QString& path, QString* error, QSize atLeast = {}) {
    try {
        // 10-, 12- and 16-bit pictures come as 16-bit samples; grey gains colour.
        if (v.interpretation() != VIPS_INTERPRETATION_sRGB || v.format() != VIPS_FORMAT_UCHAR) {
            v = v.colourspace(VIPS_INTERPRETATION_sRGB);
        }
        if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
        if (v.bands() > 4) v = v.extract_band(0, vips::VImage::option()->set("n", 4));
        if (atLeast.isValid() && !atLeast.isEmpty()) {
            const int factor = qMin(v.width() / atLeast.width(), v.height() / atLeast.height());
            if (factor >= 2) v = v.shrink(factor, factor);
        }
        QImage image = fromVips(v);
        if (image.isNull()) throw vips::VError("out of memory");
        return image;
    } catch (const vips::VError& e) {
        setError(error, QStringLiteral("cannot decode %1: %2").arg(path, takeVipsError(e.what())));
        return std::nullopt;
    }
}

// Undoes one row's filter in place, `cur` against the row above. The pixel to the left is
// carried in registers, one variable a channel, rather than read back from the row just
// written, so that the channels' chains run side by side. False for an unknown filter.
template <int Bpp>
bool unfilterRow(uchar filter, uchar* cur, const uchar* up, qsizetype stride) {
    static_assert(Bpp == 3 || Bpp == 4);
    // a: left, b: above, c: above-left; nothing to the left of the first pixel.
    auto paeth = [](int a, int b, int c) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    int l0 = 0, l1 = 0, l2 = 0, l3 = 0;
    int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (qsizetype i = 0; i < stride; i += Bpp) {
            l0 = cur[i] = uchar(cur[i] + l0);
            l1 = cur[i + 1] = uchar(cur[i + 1] + l1);
            l2 = cur[i + 2] = uchar(cur[i + 2] + l2);
            if constexpr (Bpp == 4) l3 = cur[i + 3] = uchar(cur[i + 3] + l3);
        }
        return true;
    case 2:
        for (qsizetype i = 0; i < stride; ++i) cur[i] = uchar(cur[i] + up[i]);
        return true;
    case 3:
        for (qsizetype i = 0; i < stride; i += Bpp) {
            l0 = cur[i] = uchar(cur[i] + ((l0 + up[i]) >> 1));
            l1 = cur[i + 1] = uchar(cur[i + 1] + ((l1 + up[i + 1]) >> 1));
            l2 = cur[i + 2] = uchar(cur[i + 2] + ((l2 + up[i + 2]) >> 1));
            if constexpr (Bpp == 4) l3 = cur[i + 3] = uchar(cur[i + 3] + ((l3 + up[i + 3]) >> 1));
        }
        return true;
    case 4:
        for (qsizetype i = 0; i < stride; i += Bpp) {
            const int b0 = up[i], b1 = up[i + 1], b2 = up[i + 2];
            l0 = cur[i] = uchar(cur[i] + paeth(l0, b0, c0));
            l1 = cur[i + 1] = uchar(cur[i + 1] + paeth(l1, b1, c1));
            l2 = cur[i + 2] = uchar(cur[i + 2] + paeth(l2, b2, c2));
            c0 = b0, c1 = b1, c2 = b2;
            if constexpr (Bpp == 4) {
                const int b3 = up[i + 3];
                l3 = cur[i + 3] = uchar(cur[i + 3] + paeth(l3, b3, c3));
                c3 = b3;
            }
        }
        return true;
    default:
        return false;
    }
}

// The common PNG of screenshots and exports (8-bit RGB or RGBA, not interlaced, no
// transparency chunk) decoded with libdeflate's whole-buffer inflate, about twice as fast
// as zlib's: the IDAT data is gathered, inflated at once into the filtered rows (whose
// size the header fixes) and unfiltered into the image. Nothing when the file is of
// another kind or anything does not add up; libspng then decodes it (and reports what is
// wrong with a broken file).
std::optional<QImage> decodePlainPng(QFile& file, QSize expected) {
    if (!file.seek(0)) return std::nullopt;
    const qint64 length = file.size();
    // A full decode follows anyway; a file larger than its pixels is no plain picture.
    if (length <= 0 || length > qint64(expected.width()) * expected.height() * 4 + (1 << 20)) return std::nullopt;
    QByteArray bytes = file.read(length);
    if (bytes.size() != length) return std::nullopt;
    char* base = bytes.data();
    const auto* p = reinterpret_cast<const uchar*>(base);
    const qsizetype n = bytes.size();
    auto be32 = [](const uchar* q) { return quint32(q[0]) << 24 | quint32(q[1]) << 16 | quint32(q[2]) << 8 | q[3]; };
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n < 8 + 25 || std::memcmp(p, signature, 8) != 0) return std::nullopt;
    qsizetype at = 8;
    int channels = 0;
    // The IDAT data, gathered in place: each chunk's data is moved down behind the first's
    // (over the chunk heads and bytes already walked), so no second buffer is filled.
    qsizetype idatStart = -1, idatLength = 0;
    bool ended = false;
    while (at + 12 <= n) {
        const quint32 size = be32(p + at);
        const uchar* type = p + at + 4;
        if (size > quint32(n - at - 12)) return std::nullopt;
        const uchar* data = p + at + 8;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (size != 13 || be32(data) != quint32(expected.width()) || be32(data + 4) != quint32(expected.height()))
                return std::nullopt;
            // Bit depth 8, colour type RGB (2) or RGBA (6), standard compression and
            // filtering, no interlace.
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] || data[11] || data[12]) return std::nullopt;
            channels = data[9] == 2 ? 3 : 4;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            return std::nullopt;  // a transparent colour: libspng expands it
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (idatStart < 0) idatStart = at + 8;
            else std::memmove(base + idatStart + idatLength, data, size);
            idatLength += qsizetype(size);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
            break;
        }
        at += 12 + qsizetype(size);
    }
    if (!ended || channels == 0 || idatLength == 0) return std::nullopt;

    const qsizetype stride = qsizetype(expected.width()) * channels;
    const qsizetype rawSize = (stride + 1) * expected.height();
    QByteArray raw(rawSize, Qt::Uninitialized);
    struct Freer {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    const std::unique_ptr<libdeflate_decompressor, Freer> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return std::nullopt;
    size_t produced = 0;
    if (libdeflate_zlib_decompress(inflater.get(), base + idatStart, size_t(idatLength), raw.data(), size_t(rawSize),
                                   &produced) != LIBDEFLATE_SUCCESS ||
        produced != size_t(rawSize))
        return std::nullopt;
    bytes = QByteArray();

    QImage image(expected, channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (image.isNull()) return std::nullopt;
    // Unfiltered in place, row by row, against the row above (zero above the first).
    auto* rows = reinterpret_cast<uchar*>(raw.data());
    const std::vector<uchar> zero(size_t(stride), 0);
    for (int y = 0; y < expected.height(); ++y) {
        uchar* row = rows + y * (stride + 1);
        const uchar filter = row[0];
        uchar* cur = row + 1;
        const uchar* up = y > 0 ? rows + (y - 1) * (stride + 1) + 1 : zero.data();
        const bool known = channels == 4 ? unfilterRow<4>(filter, cur, up, stride) : unfilterRow<3>(filter, cur, up, stride);
        if (!known) return std::nullopt;
        uchar* out = image.scanLine(y);
        if (channels == 4) {
            std::memcpy(out, cur, size_t(stride));
        } else {
            for (int x = 0; x < expected.width(); ++x) {
                out[4 * x] = cur[3 * x];
                out[4 * x + 1] = cur[3 * x + 1];
                out[4 * x + 2] = cur[3 * x + 2];
                out[4 * x + 3] = 0xff;
            }
        }
    }
    return image;
}

// PNG through libspng, whose row filters and conversions are quicker than libpng's in
// Qt: 8-bit RGBA (RGBX when opaque), the samples as stored (no gamma applied, as Qt
// does), palette and transparency expanded, 16-bit samples cut to 8. The header has been
// checked already; a truncated or corrupt file fails as a whole.
std::optional<QImage> decodePng(QFile& file, QSize expected, const QString& path, QString* error) {
    auto failed = [&](int code) -> std::optional<QImage> {
        setError(error, QStringLiteral("cannot decode %1: %2").arg(path, QString::fromUtf8(spng_strerror(code))));
        return std::nullopt;
    };
    if (!file.seek(0)) return failed(SPNG_IO_ERROR);
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return failed(SPNG_EMEM);
    auto read = [](spng_ctx*, void* user, void* dest, size_t length) -> int {
        auto* f = static_cast<QFile*>(user);
        const qint64 n = f->read(static_cast<char*>(dest), qint64(length));
        return n == qint64(length) ? 0 : n < 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
    };
    // Text and profile chunks are kept in memory: a file full of them stays bounded.
    spng_set_chunk_limits(ctx.get(), 16 * 1024 * 1024, 64 * 1024 * 1024);
    int r = spng_set_png_stream(ctx.get(), read, &file);
    spng_ihdr ihdr{};
    if (!r) r = spng_get_ihdr(ctx.get(), &ihdr);
    if (r) return failed(r);
    if (QSize(int(ihdr.width), int(ihdr.height)) != expected) return failed(SPNG_EWIDTH);
    spng_trns trns{};
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(ctx.get(), &trns) == 0;
    QImage image(expected, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (image.isNull()) return failed(SPNG_EMEM);
    size_t size = 0;
    r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    if (!r && size != size_t(image.sizeInBytes())) r = SPNG_EOVERFLOW;
    if (!r) r = spng_decode_image(ctx.get(), image.bits(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (r) return failed(r);
    return image;
}

// Opens, checks the header, optionally sets up shrink-on-load, waits for the budget when
// one is given, and decodes. The pixels come as stored; `info` tells their orientation
// and upright size, and *target (when sizeFor is given) is sizeFor(upright size) turned
// back to the stored orientation, the size to scale the stored pixels to.
std::optional<QImage> decodeWith(const QString& path, const std::function<QSize(QSize)>* sizeFor,
                                 QSize* target, PictureInfo* infoOut, QString* error,
                                 DecodeBudget* budget = nullptr, DecodeBudget::Lease* lease = nullptr) {
    initDecoders();
    EndWatchingFile file(path);
    // Unbuffered, so that a read beyond the end reaches the watch; only JPEG needs it, and
    // other decoders read in small pieces that would each become a system call.
    const bool watchEnd = QImageReader::imageFormat(path) == "jpeg";
    if (!file.open(watchEnd ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    PictureInfo info;
    QSize upright;  // sizeFor(info.size)
    auto settleTarget = [&]() {
        if (!sizeFor) return true;
        upright = (*sizeFor)(info.size);
        if (!upright.isValid() || upright.isEmpty()) {
            setError(error, QStringLiteral("no size to scale %1 to").arg(path));
            return false;
        }
        *target = uprightSize(upright, info.orientation);
        return true;
    };
    auto storedSize = [&] { return uprightSize(info.size, info.orientation); };
    // Waits for the memory the decode needs; false when the budget was closed meanwhile.
    auto leaseGranted = [&] {
        if (!budget || !lease) return true;
        *lease = budget->acquire(estimateDecodeBytes(info, sizeFor ? upright : info.size));
        if (lease->granted()) return true;
        if (error) *error = QStringLiteral("stopped: the program is ending");
        return false;
    };

    if (!watchEnd && looksLikeHeif(file, path)) {
        file.close();
        std::optional<vips::VImage> v = openHeif(path, info, error);
        if (!v || !settleTarget()) return std::nullopt;
        if (!leaseGranted()) return std::nullopt;
        std::optional<QImage> image = decodeHeif(std::move(*v), path, error, sizeFor ? *target : QSize());
        if (image && infoOut) *infoOut = info;
        return image;
    }

    QImageReader reader(&file);
    if (!readHeader(reader, path, info, error)) return std::nullopt;
    if (!settleTarget()) return std::nullopt;

    const bool jpeg = info.format == "jpeg";
    if (sizeFor && jpeg) {
        // The decoder picks its DCT scale from the requested size; asking for the
        // rounded-down shrunk size makes it pick exactly `shrink`.
        const QSize stored = storedSize();
        const int shrink = jpegShrinkFor(stored, *target);
        if (shrink > 1) reader.setScaledSize(QSize(stored.width() / shrink, stored.height() / shrink));
    }
    if (jpeg) reader.setQuality(75);  // below 50 Qt takes a blurry fast path
    if (!leaseGranted()) return std::nullopt;

    if (info.format == "png") {
        std::optional<QImage> image = decodePlainPng(file, storedSize());
        if (!image) image = decodePng(file, storedSize(), path, error);
        if (image && infoOut) *infoOut = info;
        return image;
    }
    file.resetWatch();
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        setError(error, QStringLiteral("cannot decode %1: %2").arg(path, reader.errorString()));
        return std::nullopt;
    }
    if (jpeg && watchEnd && file.readPastEnd()) {
        setError(error, QStringLiteral("picture is cut off: %1").arg(path));
        return std::nullopt;
    }
    if (infoOut) *infoOut = info;
    return image;
}

QImage::Format workingFormat(const QImage& image, bool keepAlpha) {
    return keepAlpha && image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
}

// A VImage over the pixels of `image` (RGB888 or RGBA8888). Rows with padding are packed
// into `storage`; either way the pixels must outlive every use of the VImage.
vips::VImage toVips(const QImage& image, QByteArray& storage) {
    const int bands = image.format() == QImage::Format_RGBA8888 ? 4 : 3;
    const qsizetype rowBytes = qsizetype(image.width()) * bands;
    if (image.bytesPerLine() == rowBytes) {
        return vips::VImage::new_from_memory(const_cast<uchar*>(image.constBits()),
                                             size_t(rowBytes) * size_t(image.height()), image.width(),
                                             image.height(), bands, VIPS_FORMAT_UCHAR);
    }
    storage.resize(rowBytes * image.height());
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(storage.data() + rowBytes * y, image.constScanLine(y), size_t(rowBytes));
    }
    return vips::VImage::new_from_memory(storage.data(), size_t(storage.size()), image.width(),
                                         image.height(), bands, VIPS_FORMAT_UCHAR);
}

// Bicubic reduction by exact factors (both at least 1). libvips' vertical reduction is
// vectorised and its horizontal one is not, so the horizontal pass runs vertically on the
// picture turned a quarter: the same kernel, several times faster.
vips::VImage reduceCubic(const vips::VImage& in, double hshrink, double vshrink) {
    auto cubic = [] { return vips::VImage::option()->set("kernel", VIPS_KERNEL_CUBIC); };
    vips::VImage out = in;
    if (vshrink > 1.0) out = out.reducev(vshrink, cubic());
    if (hshrink > 1.0) out = out.rot90().reducev(hshrink, cubic()).rot270();
    return out;
}

QImage fromVips(const vips::VImage& v) {
    const int bands = v.bands();
    const QImage::Format f = bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    size_t size = 0;
    void* mem = v.write_to_memory(&size);
    QImage out(v.width(), v.height(), f);
    const size_t rowBytes = size_t(v.width()) * size_t(bands);
    if (out.isNull() || size < rowBytes * size_t(v.height())) {
        g_free(mem);
        return {};
    }
    const auto* src = static_cast<const uchar*>(mem);
    for (int y = 0; y < v.height(); ++y) std::memcpy(out.scanLine(y), src + rowBytes * y, rowBytes);
    g_free(mem);
    return out;
}

}  // namespace

void initPictureLibrary() {
    initDecoders();
    static std::once_flag once;
    std::call_once(once, [] {
        // Starting libvips loads its modules (tens of milliseconds): only the functions
        // that use it call this, so that the thumbnails of JPEG, PNG, BMP and TIFF
        // pictures never wait for it.
        if (VIPS_INIT("glimora") != 0) {
            qCWarning(lcGlimora) << "libvips failed to start:" << takeVipsError();
        }
        // Pictures are prepared one per worker thread; libvips' own threads would only
        // multiply the thread count.
        vips_concurrency_set(1);
        // Pipelines here wrap memory that is freed right after use; a cached operation
        // could otherwise be matched against a later image at the same address.
        vips_cache_set_max(0);
        vipsStarted = true;
    });
}

bool pictureLibraryStarted() {
    return vipsStarted;
}

void releaseThreadBuffers() {
    if (vipsStarted) vips_thread_shutdown();
}

QString takeVipsError(const char* fallback) {
    char* text = vips_error_buffer_copy();  // copies and clears under libvips' lock
    QString taken = QString::fromUtf8(text).trimmed();
    g_free(text);
    if (taken.isEmpty() && fallback) taken = QString::fromUtf8(fallback).trimmed();
    return taken;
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

DecodeBudget::Lease& DecodeBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void DecodeBudget::Lease::release() {
    if (budget_) std::exchange(budget_, nullptr)->give(std::exchange(bytes_, 0));
}

DecodeBudget::Lease DecodeBudget::acquire(qint64 bytes) {
    bytes = qMax<qint64>(0, bytes);
    QMutexLocker lock(&mutex_);
    if (closed_) return Lease();
    const quint64 ticket = nextTicket_++;
    ++waiting_;
    while (!closed_ && (ticket != serving_ || (running_ > 0 && inUse_ + bytes > limit_))) changed_.wait(&mutex_);
    --waiting_;
    if (closed_) return Lease();
    ++serving_;
    ++running_;
    inUse_ += bytes;
    changed_.wakeAll();  // the next in line may fit as well
    Lease lease;
    lease.budget_ = this;
    lease.bytes_ = bytes;
    return lease;
}

int DecodeBudget::waiting() const {
    QMutexLocker lock(&mutex_);
    return waiting_;
}

void DecodeBudget::close() {
    QMutexLocker lock(&mutex_);
    closed_ = true;
    changed_.wakeAll();
}

void DecodeBudget::give(qint64 bytes) {
    QMutexLocker lock(&mutex_);
    --running_;
    inUse_ -= bytes;
    changed_.wakeAll();
}

qint64 estimateDecodeBytes(const PictureInfo& info, QSize target) {
    const qint64 w = qMax(0, info.size.width());
    const qint64 h = qMax(0, info.size.height());
    const qint64 tw = qMax(0, target.width());
    const qint64 th = qMax(0, target.height());
    qint64 dw = w, dh = h;  // as the decoder delivers it
    qint64 coefficients = 0;
    if (info.format == "jpeg") {
        const int shrink = jpegShrinkFor(info.size, target);
        dw = (w + shrink - 1) / shrink;
        dh = (h + shrink - 1) / shrink;
        // A progressive JPEG keeps every DCT coefficient of the whole picture until its
        // last scan, whatever the scale: up to three 16-bit samples per pixel.
        coefficients = w * h * 6;
    }
    if (info.format == "heif") {
        // No shrink on load: libheif's planes (up to 16 bits a sample) and its RGBA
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

std::optional<PictureInfo> readPictureInfo(const QString& path, QString* error) {
    initDecoders();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    PictureInfo info;
    if (looksLikeHeif(file, path)) {
        file.close();
        if (!openHeif(path, info, error)) return std::nullopt;
        return info;
    }
    QImageReader reader(&file);
    if (!readHeader(reader, path, info, error)) return std::nullopt;
    return info;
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

std::optional<QImage> decodePicture(const QString& path, QString* error) {
    PictureInfo info;
    std::optional<QImage> image = decodeWith(path, nullptr, nullptr, &info, error);
    if (!image || info.orientation == 1) return image;
    QImage upright = orientImage(*image, info.orientation);
    if (upright.isNull()) {
        setError(error, QStringLiteral("out of memory turning %1 upright").arg(path));
        return std::nullopt;
    }
    return upright;
}

std::optional<QImage> decodeScaled(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                   bool rgb, QString* error) {
    QSize target;
    PictureInfo info;
    std::optional<QImage> decoded = decodeWith(path, &sizeFor, &target, &info, error);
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
    return orientImage(scaled, info.orientation);
}

std::optional<QImage> decodeThumbnail(const QString& path, const std::function<QSize(QSize)>& sizeFor,
                                      DecodeBudget* budget, QString* error) {
    QSize target;
    PictureInfo info;
    DecodeBudget::Lease lease;  // held until the full-size pixels are gone
    std::optional<QImage> decoded = decodeWith(path, &sizeFor, &target, &info, error, budget, &lease);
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
    QImage rgb = orientImage(scaled.convertToFormat(QImage::Format_RGB888), info.orientation);
    if (rgb.isNull()) {
        setError(error, QStringLiteral("out of memory scaling %1").arg(path));
        return std::nullopt;
    }
    return rgb;
}

QImage scaleImage(const QImage& source, QSize target, bool nearest) {
    initPictureLibrary();
    if (source.isNull() || !target.isValid() || target.isEmpty()) return {};
    QImage image = source;
    const QImage::Format wanted = workingFormat(source, true);
    if (image.format() != wanted) image = image.convertToFormat(wanted);
    if (image.isNull()) return {};
    if (image.size() == target) return image;

    try {
        QByteArray storage;
        vips::VImage in = toVips(image, storage);
        const bool alpha = in.bands() == 4;
        const double hscale = double(target.width()) / image.width();
        const double vscale = double(target.height()) / image.height();
        vips::VImage out;
        if (nearest) {
            out = in.resize(hscale, vips::VImage::option()
                                        ->set("vscale", vscale)
                                        ->set("kernel", VIPS_KERNEL_NEAREST));
        } else {
            vips::VImage work = alpha ? in.premultiply() : in;
            // Beyond a shrink of 100 the kernel grows too large for reduce alone; resize
            // then box-shrinks by an integer factor first.
            if (hscale <= 1.0 && vscale <= 1.0 && hscale >= 0.01 && vscale >= 0.01) {
                work = reduceCubic(work, double(image.width()) / target.width(),
                                   double(image.height()) / target.height());
            } else {
                work = work.resize(hscale, vips::VImage::option()
                                               ->set("vscale", vscale)
                                               ->set("kernel", VIPS_KERNEL_CUBIC));
            }
            if (alpha) work = work.unpremultiply();
            out = work.format() == VIPS_FORMAT_UCHAR ? work : work.cast(VIPS_FORMAT_UCHAR);
        }
        // The resampler rounds its output size; settle any odd pixel at the far edges.
        if (out.width() != target.width() || out.height() != target.height()) {
            const int w = qMin(out.width(), target.width());
            const int h = qMin(out.height(), target.height());
            out = out.crop(0, 0, w, h);
            if (w != target.width() || h != target.height()) {
                out = out.embed(0, 0, target.width(), target.height(),
                                vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
        }
        return fromVips(out);  // evaluates while `storage` is still alive
    } catch (const vips::VError& e) {
        qCWarning(lcGlimora) << "scaling failed:" << takeVipsError(e.what());
        return {};
    }
}

namespace {

// The format that encodePicture writes for this file name's extension, or nothing.
QByteArray encoderFor(const QString& fileName) {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return "jpeg";
    if (ext == QLatin1String("png")) return "png";
    if (ext == QLatin1String("bmp")) return "bmp";
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return "tiff";
    if (ext == QLatin1String("gif")) return "gif";
    if (ext == QLatin1String("webp")) return "webp";
    return {};
}

}  // namespace

bool canEncodeExtension(const QString& fileName) {
    return !encoderFor(fileName).isEmpty();
}

std::optional<QByteArray> encodePicture(const QImage& image, const QString& fileName, QString* error) {
    initDecoders();
    if (image.isNull()) {
        setError(error, QStringLiteral("nothing to write"));
        return std::nullopt;
    }
    const QByteArray format = encoderFor(fileName);
    if (format.isEmpty()) {
        setError(error, QStringLiteral("no picture format for %1").arg(fileName));
        return std::nullopt;
    }

    if (format == "png") {
        const QImage img = image.convertToFormat(workingFormat(image, true));
        if (auto bytes = encodePng(img, PngStyle::Fastest)) return bytes;
        setError(error, QStringLiteral("%1 not written").arg(fileName));
        return std::nullopt;
    }

    // GIF: Qt reads it but cannot write it. WebP: libvips asks libwebp for its fastest
    // method, which Qt's writer cannot (a 960 x 720 photo thumbnail in about 30 ms, twice
    // its PNG but an eighth of decoding the picture).
    if (format == "gif" || format == "webp") {
        initPictureLibrary();
        try {
            QImage rgb = image.convertToFormat(workingFormat(image, true));
            QByteArray storage;
            vips::VImage v = toVips(rgb, storage);
            VipsBlob* blob = format == "gif"
                                 ? v.gifsave_buffer()
                                 : v.webpsave_buffer(vips::VImage::option()->set("Q", 80)->set("effort", 0));
            size_t size = 0;
            const void* data = vips_blob_get(blob, &size);
            QByteArray bytes(static_cast<const char*>(data), qsizetype(size));
            vips_area_unref(VIPS_AREA(blob));
            if (bytes.isEmpty()) throw vips::VError("nothing encoded");
            return bytes;
        } catch (const vips::VError& e) {
            setError(error, QStringLiteral("%1 not written: %2").arg(fileName, takeVipsError(e.what())));
            return std::nullopt;
        }
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg") writer.setQuality(90);
    if (!writer.write(image)) {
        setError(error, QStringLiteral("%1 not written: %2").arg(fileName, writer.errorString()));
        return std::nullopt;
    }
    return bytes;
}

}  // namespace glimora
