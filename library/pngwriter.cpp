#include "library/pngwriter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstring>

namespace glimora {

namespace {

constexpr qsizetype kMaxChunk = qsizetype(1) << 30;  // PNG allows 2^31 - 1 bytes a chunk

void putBigEndian(char* at, quint32 v) {
    at[0] = char(v >> 24);
    at[1] = char(v >> 16);
    at[2] = char(v >> 8);
    at[3] = char(v);
}

// A chunk: length, type, data, CRC of type and data.
void appendChunk(QByteArray& out, const char type[4], const char* data, qsizetype size) {
    char head[8];
    putBigEndian(head, quint32(size));
    std::memcpy(head + 4, type, 4);
    out.append(head, 8);
    out.append(data, size);
    quint32 crc = libdeflate_crc32(0, type, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size_t(size));
    char tail[4];
    putBigEndian(tail, crc);
    out.append(tail, 4);
}

libdeflate_compressor* compressorFor(int level);

// The chunk that says what the colours are, after the header: sRGB (perceptual intent)
// or iCCP (the profile deflated). An iCCP chunk that cannot be made is left out: the
// picture then says nothing, which readers take as sRGB.
void appendColour(QByteArray& out, const PngColour& colour) {
    if (colour.kind == PngColour::Kind::Srgb) {
        const char intent = 0;
        appendChunk(out, "sRGB", &intent, 1);
        return;
    }
    if (colour.kind != PngColour::Kind::Icc || colour.icc.isEmpty()) return;
    QByteArray name = colour.name.left(79);
    if (name.isEmpty() || name.contains('\0')) name = "ICC profile";
    libdeflate_compressor* compressor = compressorFor(9);
    if (!compressor) return;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, size_t(colour.icc.size()));
    QByteArray data = name + QByteArray(2, '\0');  // the name's end, then compression method 0
    const qsizetype head = data.size();
    data.resize(head + qsizetype(bound));
    const size_t size = libdeflate_zlib_compress(compressor, colour.icc.constData(), size_t(colour.icc.size()),
                                                 data.data() + head, bound);
    if (size == 0) return;
    appendChunk(out, "iCCP", data.constData(), head + qsizetype(size));
}

// The signature, the header and the colour chunk.
QByteArray fileStart(int width, int height, int channels, const PngColour& colour) {
    static const char colourTypes[] = {0, 4, 2, 6};  // grey, grey + alpha, RGB, RGBA
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    char ihdr[13];
    putBigEndian(ihdr, quint32(width));
    putBigEndian(ihdr + 4, quint32(height));
    ihdr[8] = 8;  // bits a sample
    ihdr[9] = colourTypes[channels - 1];
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, not interlaced
    appendChunk(out, "IHDR", ihdr, 13);
    appendColour(out, colour);
    return out;
}

void appendIdat(QByteArray& out, const char* data, qsizetype size) {
    for (qsizetype at = 0; at < size; at += kMaxChunk) appendChunk(out, "IDAT", data + at, qMin(kMaxChunk, size - at));
}

QByteArray fileEnd() {
    QByteArray out;
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

// More than half the pixels of a few sampled rows equal to their left neighbour.
bool looksFlat(const PngPixels& p) {
    const size_t n = size_t(p.channels);
    const size_t rowBytes = size_t(p.width) * n;
    const int rows = qMin(p.height, 64);
    qint64 same = 0, total = 0;
    for (int k = 0; k < rows; ++k) {
        const uchar* row = p.data + p.stride * (qint64(k) * p.height / rows);
        for (size_t x = n; x < rowBytes; x += n) {
            same += std::memcmp(row + x, row + x - n, n) == 0;
            ++total;
        }
    }
    return 2 * same >= total;
}

PngStyle settle(PngStyle style, const PngPixels& p) {
    if (style == PngStyle::Auto) return looksFlat(p) ? PngStyle::Flat : PngStyle::Photo;
    return style == PngStyle::Fastest ? PngStyle::Photo : style;
}

// One row with its filter byte in front: unfiltered for flat pictures, "up" otherwise
// (the difference to the row above; the first row has none above).
void filterRow(uchar* out, const uchar* row, const uchar* above, size_t rowBytes, PngStyle style) {
    if (style == PngStyle::Flat || !above) {
        out[0] = 0;
        std::memcpy(out + 1, row, rowBytes);
        return;
    }
    out[0] = 2;
    for (size_t i = 0; i < rowBytes; ++i) out[i + 1] = uchar(row[i] - above[i]);
}

// libdeflate's levels: 1 is its fastest matching, and on photographs no larger than
// zlib's level 6; flat pictures gain from more matching at little cost.
int deflateLevel(PngStyle style) { return style == PngStyle::Flat ? 4 : 1; }

// One compressor a level and thread: allocating one costs more than a thumbnail.
libdeflate_compressor* compressorFor(int level) {
    struct Owned {
        std::array<libdeflate_compressor*, 13> byLevel{};
        ~Owned() {
            for (auto* c : byLevel) {
                if (c) libdeflate_free_compressor(c);
            }
        }
    };
    thread_local Owned owned;
    auto*& c = owned.byLevel[size_t(level)];
    if (!c) c = libdeflate_alloc_compressor(level);
    return c;
}

bool valid(int width, int height, int channels) {
    return width > 0 && height > 0 && channels >= 1 && channels <= 4 && width <= 0x7fffffff / 4;
}

}  // namespace

Outcome<QByteArray> encodePng(const PngPixels& p, PngStyle style, const PngColour& colour) {
    if (!valid(p.width, p.height, p.channels) || !p.data || p.stride < qsizetype(p.width) * p.channels) {
        return pngFailure(Failure::Kind::Unsupported, pngfail::kFormat,
                          QStringLiteral("%1 x %2, %3 channels, stride %4").arg(p.width).arg(p.height).arg(p.channels).arg(p.stride));
    }
    style = settle(style, p);
    const size_t rowBytes = size_t(p.width) * size_t(p.channels);
    const size_t filteredBytes = (rowBytes + 1) * size_t(p.height);
    libdeflate_compressor* compressor = compressorFor(deflateLevel(style));
    if (!compressor) return pngFailure(Failure::Kind::OutOfMemory, pngfail::kMemory, QStringLiteral("no compressor"));
    try {
        QByteArray filtered(qsizetype(filteredBytes), Qt::Uninitialized);
        auto* f = reinterpret_cast<uchar*>(filtered.data());
        for (int y = 0; y < p.height; ++y) {
            filterRow(f + (rowBytes + 1) * size_t(y), p.data + p.stride * y, y ? p.data + p.stride * (y - 1) : nullptr,
                      rowBytes, style);
        }
        QByteArray compressed(qsizetype(libdeflate_zlib_compress_bound(compressor, filteredBytes)), Qt::Uninitialized);
        const size_t size = libdeflate_zlib_compress(compressor, filtered.constData(), filteredBytes,
                                                     compressed.data(), size_t(compressed.size()));
        if (size == 0) return pngFailure(Failure::Kind::Other, pngfail::kEncode, QStringLiteral("libdeflate gave nothing"));
        filtered = QByteArray();
        QByteArray out = fileStart(p.width, p.height, p.channels, colour);
        out.reserve(out.size() + qsizetype(size) + qsizetype(size >> 30) * 12 + 32);
        appendIdat(out, compressed.constData(), qsizetype(size));
        out.append(fileEnd());
        return out;
    } catch (const std::bad_alloc&) {
        return pngFailure(Failure::Kind::OutOfMemory, pngfail::kMemory);
    }
}

Outcome<QByteArray> encodePng(const QImage& image, PngStyle style, const PngColour& colour) {
    int channels = 0;
    switch (image.format()) {
        case QImage::Format_Grayscale8: channels = 1; break;
        case QImage::Format_RGB888: channels = 3; break;
        case QImage::Format_RGBA8888: channels = 4; break;
        default: break;
    }
    return encodePng(PngPixels{image.width(), image.height(), channels, image.constBits(), image.bytesPerLine()},
                     style, colour);
}

// Streaming: zlib, since a PNG holds one deflate stream and libdeflate compresses only
// whole buffers. The filtered rows of a strip go through deflate; IDAT chunks come out
// as deflate fills its buffer.
struct PngStream::Impl {
    int width, height, channels;
    PngStyle style;
    Write write;
    PngColour colour;
    size_t rowBytes;
    int rowsDone = 0;
    bool started = false, failed = false, finished = false;
    Failure error;
    z_stream z{};
    bool zOpen = false;
    QByteArray filtered, above, out;

    bool fail(Failure::Kind kind, const char* what, const QString& more = {}) {
        if (!failed) error = pngFailure(kind, what, more);
        failed = true;
        return false;
    }

    bool send(const QByteArray& bytes) {
        if (!write(bytes.constData(), bytes.size())) return fail(Failure::Kind::NotWritable, pngfail::kWrite);
        return true;
    }

    bool start(const PngPixels& first) {
        style = settle(style, first);
        // zlib's level 1 on photographs filtered "up" comes out smaller than level 6
        // without filters, in a fraction of the time; flat pictures keep more matching.
        const int level = style == PngStyle::Flat ? 3 : 1;
        if (deflateInit(&z, level) != Z_OK) return fail(Failure::Kind::OutOfMemory, pngfail::kStart, QStringLiteral("deflateInit"));
        zOpen = true;
        out.resize(256 * 1024);
        started = true;
        return send(fileStart(width, height, channels, colour));
    }

    // Compresses what is in z's input, emitting full output buffers as IDAT chunks.
    bool pump(int flush) {
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            const int r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR) return fail(Failure::Kind::Other, pngfail::kEncode, QStringLiteral("deflate: Z_STREAM_ERROR"));
            const qsizetype produced = out.size() - qsizetype(z.avail_out);
            if (produced > 0) {
                QByteArray chunk;
                appendChunk(chunk, "IDAT", out.constData(), produced);
                if (!send(chunk)) return false;
            }
            if (flush == Z_FINISH ? r == Z_STREAM_END : z.avail_out != 0) return true;
        }
    }
};

PngStream::PngStream(int width, int height, int channels, PngStyle style, Write write, const PngColour& colour)
    : d(std::make_unique<Impl>()) {
    d->colour = colour;
    d->width = width;
    d->height = height;
    d->channels = channels;
    d->style = style;
    d->write = std::move(write);
    d->rowBytes = valid(width, height, channels) ? size_t(width) * size_t(channels) : 0;
    if (!d->rowBytes) d->fail(Failure::Kind::Unsupported, pngfail::kFormat, QStringLiteral("%1 channels").arg(channels));
}

PngStream::~PngStream() {
    if (d->zOpen) deflateEnd(&d->z);
}

bool PngStream::addRows(const uchar* data, qsizetype stride, int rows) {
    if (d->failed) return false;
    if (rows <= 0) return true;
    if (!data || stride < qsizetype(d->rowBytes) || rows > d->height - d->rowsDone)
        return d->fail(Failure::Kind::Other, pngfail::kRows, QStringLiteral("more rows than %1").arg(d->height));
    if (!d->started && !d->start(PngPixels{d->width, rows, d->channels, data, stride})) return false;
    const size_t line = d->rowBytes + 1;
    try {
        d->filtered.resize(qsizetype(line * size_t(rows)));
    } catch (const std::bad_alloc&) {
        return d->fail(Failure::Kind::OutOfMemory, pngfail::kMemory);
    }
    auto* f = reinterpret_cast<uchar*>(d->filtered.data());
    for (int y = 0; y < rows; ++y) {
        const uchar* above = y ? data + stride * (y - 1)
                               : (d->rowsDone ? reinterpret_cast<const uchar*>(d->above.constData()) : nullptr);
        filterRow(f + line * size_t(y), data + stride * y, above, d->rowBytes, d->style);
    }
    d->above = QByteArray(reinterpret_cast<const char*>(data + stride * (rows - 1)), qsizetype(d->rowBytes));
    d->rowsDone += rows;
    d->z.next_in = f;
    d->z.avail_in = uInt(d->filtered.size());
    return d->pump(Z_NO_FLUSH);
}

bool PngStream::finish() {
    if (d->failed) return false;
    if (d->finished) return true;
    if (d->rowsDone != d->height) return d->fail(Failure::Kind::Other, pngfail::kRows, QStringLiteral("%1 of %2 rows").arg(d->rowsDone).arg(d->height));
    if (!d->pump(Z_FINISH) || !d->send(fileEnd())) return false;
    d->finished = true;
    return true;
}

const Failure& PngStream::error() const { return d->error; }

}  // namespace glimora
