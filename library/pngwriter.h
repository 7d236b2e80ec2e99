// The program's one PNG encoder (libpng), for the files it writes itself: document pages
// and pictures, thumbnails. libvips writes the merged picture. Whole files in memory;
// errors come back as values. Any thread, many at once.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace glimora {

// Rows of 8-bit samples, `channels` per pixel: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
// (alpha not premultiplied).
struct PngPixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    const uchar* data = nullptr;
    qsizetype stride = 0;  // bytes from one row to the next
};

// How to trade size for time; figures in docs/benchmarks.md.
enum class PngStyle {
    // Rendered text and drawings repeat pixels along their rows: unfiltered, zlib level 3.
    Flat,
    // Photographs and scans: the "up" filter at level 1.
    Photo,
    // Flat or Photo by a look at a few rows.
    Auto,
    // Thumbnails, written often and read soon: "up", level 1, Huffman coding only, which
    // halves the time of level 1 on photographs for files no larger.
    Fastest,
};

std::optional<QByteArray> encodePng(const PngPixels& pixels, PngStyle style, QString* error = nullptr);
// RGB888, RGBA8888 and Grayscale8 pictures as they are; others fail.
std::optional<QByteArray> encodePng(const QImage& image, PngStyle style, QString* error = nullptr);

}  // namespace glimora
