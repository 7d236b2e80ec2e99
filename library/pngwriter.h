// The program's one PNG encoder, for every PNG it writes: document pages, pictures,
// thumbnails and merged pictures. Whole pictures are compressed at once with libdeflate;
// pictures too large to hold go row strip by row strip through zlib (PngStream). Errors
// come back as failures (base/failure.h; pngfail below names what failed). Any thread,
// many at once.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include "base/failure.h"

#include <functional>
#include <memory>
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
    // Rendered text and drawings repeat pixels along their rows: unfiltered, more matching.
    Flat,
    // Photographs and scans: the "up" filter, the fastest matching.
    Photo,
    // Flat or Photo by a look at a few rows.
    Auto,
    // Thumbnails, written often and read soon: as Photo.
    Fastest,
};

// What a PNG says of its colours, written before its pixels: nothing (other programs take
// it as sRGB, as they would), the sRGB chunk (the pixels are sRGB, said so), or an iCCP
// chunk carrying an ICC profile (the pixels are in that profile's colours).
struct PngColour {
    enum class Kind { None, Srgb, Icc };
    Kind kind = Kind::None;
    QByteArray icc;       // for Icc
    QByteArray name;      // the profile's name in the iCCP chunk, 1 to 79 Latin-1 letters

    static PngColour srgb() { return {Kind::Srgb, {}, {}}; }
    // An empty profile says nothing.
    static PngColour profile(const QByteArray& icc, const QByteArray& name = "ICC profile") {
        return icc.isEmpty() ? PngColour{} : PngColour{Kind::Icc, icc, name};
    }
};

// What failed in an encoding, as the first words of its failure's detail.
namespace pngfail {
inline constexpr char kFormat[] = "pixel format not supported";
inline constexpr char kMemory[] = "out of memory for the PNG";
inline constexpr char kEncode[] = "PNG encoding failed";
inline constexpr char kStart[] = "PNG encoding cannot start";
inline constexpr char kWrite[] = "cannot write the PNG";
inline constexpr char kRows[] = "wrong number of PNG rows";
}  // namespace pngfail

inline Failure pngFailure(Failure::Kind kind, const char* what, const QString& more = {}) {
    QString detail = QLatin1String(what);
    if (!more.isEmpty()) detail += QStringLiteral(": ") + more;
    return Failure(kind, detail);
}

Outcome<QByteArray> encodePng(const PngPixels& pixels, PngStyle style, const PngColour& colour = {});
// RGB888, RGBA8888 and Grayscale8 pictures as they are; others fail.
Outcome<QByteArray> encodePng(const QImage& image, PngStyle style, const PngColour& colour = {});

// A PNG written strip by strip, for pictures too large to hold: the rows go in from top to
// bottom, the bytes of the file come out through `write` (false stops the stream). Memory
// stays at one strip whatever the picture's height. Auto decides on the first strip.
class PngStream {
public:
    using Write = std::function<bool(const char* data, qsizetype size)>;
    PngStream(int width, int height, int channels, PngStyle style, Write write, const PngColour& colour = {});
    ~PngStream();
    PngStream(const PngStream&) = delete;
    PngStream& operator=(const PngStream&) = delete;

    // The next `rows` rows; false once anything failed (error() says what, pngfail).
    bool addRows(const uchar* data, qsizetype stride, int rows);
    // After the last row: the end of the file. False when rows are missing or failed.
    bool finish();
    const Failure& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace glimora
