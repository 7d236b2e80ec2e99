// PNG: the common 8-bit RGB and RGBA pictures through libdeflate's whole-buffer inflate,
// every other kind (palette, grey, 16-bit, interlaced, transparent colour) through
// libspng; the header and the orientation as the other decoders read them (Qt's reader,
// and libvips for an eXIf chunk).
#include "library/decoder_png.h"

#include "library/decoder.h"
#include "library/pictureinternal.h"
#include "library/vipsbridge.h"

#include <libdeflate.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace glimora {

// The chunk heads up to the first pixel data, each read and skipped.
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

namespace {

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

class OpenPng : public OpenPicture {
public:
    OpenPng(QFile& file, const QString& path) : reader(&file), file_(file), path_(path) {}

    // No shrink on load: the whole picture, whatever size is asked for.
    std::optional<QImage> decode(QSize, QString* error) override {
        const QSize stored = uprightSize(info.size, info.orientation);
        std::optional<QImage> image = decodePlainPng(file_, stored);
        if (!image) image = decodePng(file_, stored, path_, error);
        return image;
    }

    QImageReader reader;

private:
    QFile& file_;
    QString path_;
};

bool isPng(PictureProbe& probe) {
    return probe.qtFormat() == "png";
}

std::unique_ptr<OpenPicture> openPng(PictureProbe& probe, OpenFor purpose, QString* error) {
    auto open = std::make_unique<OpenPng>(probe.file(), probe.path());
    if (purpose == OpenFor::Pixels) {
        // cICP, iCCP or sRGB, from the chunk heads before the pixel data.
        open->colour = colour::readPngColour(probe.file());
        probe.file().seek(0);
    }
    PictureInfo& info = open->info;
    if (!readQtHeader(open->reader, probe.path(), info, error)) return nullptr;
    // Qt reports no orientation for a PNG: info.size is the stored size so far.
    if (pngMayHaveExif(open->reader.device())) {
        info.orientation = orientationFromVips(probe.path());
        info.size = uprightSize(info.size, info.orientation);
    }
    return open;
}

}  // namespace

// Listed in the table of library/decoders.cpp.
extern const PictureDecoder kPngDecoder{"png", isPng, openPng};

}  // namespace glimora
