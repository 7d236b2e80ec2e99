#include "library/pngwriter.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace glimora {

namespace {

struct Sink {
    QByteArray bytes;
    QString error;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    static_cast<Sink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void flush(png_structp) {}

void failed(png_structp png, png_const_charp message) {
    static_cast<Sink*>(png_get_error_ptr(png))->error = QString::fromUtf8(message);
    png_longjmp(png, 1);
}

void warned(png_structp, png_const_charp) {}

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

bool encodeInto(const PngPixels& p, PngStyle style, Sink* sink) {
    static const int colourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    if (style == PngStyle::Auto) style = looksFlat(p) ? PngStyle::Flat : PngStyle::Photo;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, failed, warned);
    if (!png) {
        sink->error = QStringLiteral("libpng 无法启动");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (sink->error.isEmpty()) sink->error = QStringLiteral("PNG 编码失败");
        return false;
    }
    sink->bytes.reserve(qsizetype(p.width) * p.height * p.channels / 8 + 1024);
    png_set_write_fn(png, sink, append, flush);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, colourTypes[p.channels - 1],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    switch (style) {
        case PngStyle::Flat:
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
            png_set_compression_level(png, 3);
            break;
        case PngStyle::Fastest:
            png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
            [[fallthrough]];
        case PngStyle::Photo:
        case PngStyle::Auto:
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
            png_set_compression_level(png, 1);
            break;
    }
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y) png_write_row(png, const_cast<uchar*>(p.data + p.stride * y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<QByteArray> encodePng(const PngPixels& pixels, PngStyle style, QString* error) {
    Sink sink;
    const bool valid = pixels.width > 0 && pixels.height > 0 && pixels.channels >= 1 && pixels.channels <= 4 &&
                       pixels.data && pixels.stride >= qsizetype(pixels.width) * pixels.channels;
    if (valid && encodeInto(pixels, style, &sink)) return std::move(sink.bytes);
    if (error) *error = valid ? sink.error : QStringLiteral("不支持的像素格式");
    return std::nullopt;
}

std::optional<QByteArray> encodePng(const QImage& image, PngStyle style, QString* error) {
    int channels = 0;
    switch (image.format()) {
        case QImage::Format_Grayscale8: channels = 1; break;
        case QImage::Format_RGB888: channels = 3; break;
        case QImage::Format_RGBA8888: channels = 4; break;
        default: break;
    }
    return encodePng(PngPixels{image.width(), image.height(), channels, image.constBits(), image.bytesPerLine()},
                     style, error);
}

}  // namespace glimora
