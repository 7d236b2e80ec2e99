// Picture decoding: header guard, shrink-on-load choice, exact scaling, palette pictures,
// alpha, broken files.
#include "library/decoder_png.h"
#include "library/picture.h"
#include "library/resample.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QtEndian>

#include <array>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

using namespace glimora;
using glimora::test::readAll;
using glimora::test::writeBytes;
using glimora::test::TempWorkDir;
using glimora::test::pngCrc;

namespace {

void appendBe32(QByteArray& out, quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void appendLe(QByteArray& out, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

// A PNG that is only a header (and an empty end): the size it claims is never backed.
QByteArray pngHeaderOnly(quint32 w, quint32 h, quint8 colourType) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    appendBe32(ihdr, w);
    appendBe32(ihdr, h);
    ihdr.append(char(8)).append(char(colourType)).append(char(0)).append(char(0)).append(char(0));
    appendBe32(png, 13);
    png.append(ihdr);
    appendBe32(png, pngCrc(ihdr));
    // A token of pixel data: the header is read up to here.
    const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c\x03\x00", 4);
    appendBe32(png, 4);
    png.append(idat);
    appendBe32(png, pngCrc(idat));
    appendBe32(png, 0);
    png.append("IEND");
    appendBe32(png, pngCrc("IEND"));
    return png;
}

QByteArray bmpHeaderOnly(quint32 w, quint32 h) {
    QByteArray bmp("BM");
    appendLe(bmp, 54, 4);  // file size (claimed small)
    appendLe(bmp, 0, 4);
    appendLe(bmp, 54, 4);  // pixel data offset
    appendLe(bmp, 40, 4);  // info header size
    appendLe(bmp, w, 4);
    appendLe(bmp, h, 4);
    appendLe(bmp, 1, 2);
    appendLe(bmp, 24, 2);
    appendLe(bmp, 0, 4);
    appendLe(bmp, 0, 4);
    appendLe(bmp, 2835, 4);
    appendLe(bmp, 2835, 4);
    appendLe(bmp, 0, 4);
    appendLe(bmp, 0, 4);
    return bmp;
}

// Vertical one-pixel stripes of black and white.
QImage stripes(QSize size, QImage::Format format) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) img.setPixel(x, y, (x % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return img.convertToFormat(format);
}

QSet<QRgb> coloursOf(const QImage& img) {
    QSet<QRgb> set;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) set.insert(img.pixel(x, y) | 0xFF000000u);
    return set;
}

}  // namespace

TEST(JpegShrink, LargestShrinkThatStaysAtLeastTheTarget) {
    struct Case {
        QSize picture, target;
        int shrink;
    };
    const Case cases[] = {
        {{4000, 3000}, {960, 720}, 4},   // 1000x750: the photo page of the wall
        {{4000, 3000}, {384, 288}, 8},   // 500x375
        {{4000, 3000}, {1920, 1440}, 2},
        {{4000, 3000}, {2001, 1500}, 1}, // 1/2 would give 2000 < 2001
        {{3839, 2879}, {960, 719}, 2},   // 959 wide at 1/4 is too small
        {{4003, 3001}, {960, 719}, 4},
        {{640, 480}, {640, 480}, 1},
        {{20000, 100}, {960, 4}, 8},     // the shorter side decides as much as the longer
        {{20000, 100}, {960, 30}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jpegShrinkFor(c.picture, c.target), c.shrink) << c.picture.width() << "x" << c.picture.height();
    }
}

class PictureTest : public ::testing::Test {
protected:
    TempWorkDir wd;
};

// A copy of the picture's pixels as 8-bit RGB for libvips' writers.
vips::VImage vipsCopyOf(const QImage& img) {
    initPictureLibrary();
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    QByteArray packed;
    for (int y = 0; y < rgb.height(); ++y)
        packed.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return vips::VImage(vips_image_new_from_memory_copy(packed.data(), size_t(packed.size()), rgb.width(),
                                                        rgb.height(), 3, VIPS_FORMAT_UCHAR));
}

// Writes through libvips, the orientation in the picture's metadata (TIFF, WebP, HEIF).
void vipsWrite(const vips::VImage& in, const QString& path, int orientation = 0,
               vips::VOption* options = nullptr) {
    vips::VImage v = in.copy();
    if (orientation > 0) v.set(VIPS_META_ORIENTATION, orientation);
    const QByteArray name = path.toUtf8();
    if (path.endsWith(QLatin1String(".heic")) || path.endsWith(QLatin1String(".avif"))) {
        if (!options) options = vips::VImage::option();
        options->set("compression", path.endsWith(QLatin1String(".avif")) ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1
                                                                           : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC);
        v.heifsave(name.constData(), options);
    } else {
        v.write_to_file(name.constData(), options);
    }
}

TEST_F(PictureTest, ScaledDecodeHasExactSizeAndKeepsPixelOrder) {
    struct Case {
        const char* name;
        QSize size;
        QSize target;
    };
    const Case cases[] = {
        {"a.jpg", {4000, 3000}, {960, 720}},
        {"b.JPG", {4003, 3001}, {960, 719}},   // not a multiple of the shrink
        {"c.png", {1999, 1501}, {683, 512}},
        {"d.bmp", {1001, 333}, {384, 127}},
        {"e.tif", {1366, 768}, {683, 384}},
        {"f.jpeg", {3839, 2879}, {960, 719}},
        {"g.png", {300, 900}, {300, 900}},     // narrower than the column: kept
        {"h.jpg", {7, 5}, {3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(glimora::test::writePicture(wd.file(c.name), c.size, nullptr, 95));
        QString error;
        const auto img = decodeScaled(wd.file(c.name), [&](QSize s) {
            EXPECT_EQ(s, c.size);  // the original size, not the shrunk one
            return c.target;
        }, true, &error);
        ASSERT_TRUE(img) << error.toStdString();
        EXPECT_EQ(img->size(), c.target);
        EXPECT_EQ(img->format(), QImage::Format_RGB888);
        if (c.target.width() < 8) continue;
        // The red block sits top-left; the gradient runs red to the right, green down.
        const QColor tl = img->pixelColor(1, 1);
        EXPECT_GT(tl.red(), 200);
        EXPECT_LT(tl.green(), 60);
        EXPECT_LT(tl.blue(), 60);
        const QColor br = img->pixelColor(img->width() - 2, img->height() - 2);
        EXPECT_GT(br.red(), 200);
        EXPECT_GT(br.green(), 200);
        EXPECT_NEAR(br.blue(), 128, 20);
    }
}

TEST(ScaleImage, ExactSizeForAnyTarget) {
    const QImage src = glimora::test::patternImage(QSize(1013, 771));
    const QSize targets[] = {{1012, 770}, {960, 720}, {683, 519}, {384, 1}, {1, 384}, {97, 71},
                             {17, 13},    {2026, 1542}, {1013, 771}, {1500, 300}};
    for (const QSize t : targets) {
        for (bool nearest : {false, true}) {
            const QImage out = scaleImage(src, t, nearest);
            EXPECT_EQ(out.size(), t) << t.width() << "x" << t.height() << " nearest " << nearest;
        }
    }
    EXPECT_TRUE(scaleImage(QImage(), QSize(10, 10), false).isNull());
    EXPECT_TRUE(scaleImage(src, QSize(0, 10), false).isNull());
}

TEST_F(PictureTest, PalettePicturesNearestInTheViewersBicubicInThumbnails) {
    // Fine stripes shrunk by a non-integer factor: the nearest pixel keeps pure black and
    // white, bicubic mixes greys in. Thumbnails are always bicubic.
    const QSize size(301, 40);
    const QSize target(100, 13);
    struct Case {
        const char* name;
        QImage::Format format;
        bool nearest;
    };
    const Case cases[] = {
        {"palette.png", QImage::Format_Indexed8, true},
        {"palette.bmp", QImage::Format_Indexed8, true},
        {"mono.png", QImage::Format_Mono, true},
        {"palette.gif", QImage::Format_Indexed8, true},
        {"rgb.png", QImage::Format_RGB32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage pic = stripes(size, c.format);
        if (QByteArray(c.name).endsWith(".gif")) {  // Qt reads GIF but cannot write it
            const auto gif = encodePicture(pic, QString::fromLatin1(c.name));
            ASSERT_TRUE(gif && writeBytes(wd.file(c.name), *gif));
        } else {
            ASSERT_TRUE(pic.save(wd.file(c.name)));
        }
        const auto info = readPictureInfo(wd.file(c.name));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->indexed, c.nearest);
        const auto img = decodeScaled(wd.file(c.name), [&](QSize) { return target; }, true);
        ASSERT_TRUE(img);
        ASSERT_EQ(img->size(), target);
        const QSet<QRgb> colours = coloursOf(*img);
        if (c.nearest) {
            EXPECT_TRUE(colours.size() <= 2 && colours.contains(qRgb(0, 0, 0)) && colours.contains(qRgb(255, 255, 255)))
                << colours.size() << " colours";
        } else {
            EXPECT_GT(colours.size(), 2);
        }
        const auto thumb = decodeThumbnail(wd.file(c.name), [&](QSize) { return target; });
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->size(), target);
        EXPECT_EQ(thumb->format(), QImage::Format_RGB888);
        EXPECT_GT(coloursOf(*thumb).size(), 2);
    }
}

// The bicubic value at output pixel (x, y) straight from its definition: the 2-D sum of
// the widened Catmull-Rom kernel over the source pixels, in double precision.
std::array<double, 3> bicubicAt(const QImage& src, QSize target, int x, int y) {
    auto cubic = [](double d) {
        d = std::fabs(d);
        if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
        if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
        return 0.0;
    };
    const double sx = double(src.width()) / target.width(), sy = double(src.height()) / target.height();
    const double wx = std::max(1.0, sx), wy = std::max(1.0, sy);
    const double cx = (x + 0.5) * sx, cy = (y + 0.5) * sy;
    std::array<double, 3> sum{};
    double weights = 0;
    for (int v = int(cy - 2 * wy) - 1; v <= int(cy + 2 * wy) + 1; ++v) {
        for (int u = int(cx - 2 * wx) - 1; u <= int(cx + 2 * wx) + 1; ++u) {
            if (u < 0 || v < 0 || u >= src.width() || v >= src.height()) continue;
            const double w = cubic((u + 0.5 - cx) / wx) * cubic((v + 0.5 - cy) / wy);
            const QRgb p = src.pixel(u, v);
            sum[0] += w * qRed(p);
            sum[1] += w * qGreen(p);
            sum[2] += w * qBlue(p);
            weights += w;
        }
    }
    for (double& c : sum) c /= weights;
    return sum;
}

TEST(ResampleBicubic, ExactSizeAndTheBicubicValues) {
    // Grain, hard edges and gradients, with an odd size.
    QImage src(251, 193, QImage::Format_RGB32);
    ASSERT_LT(30 + 250 / 2 + 60 + 8, 255);
    quint32 seed = 12345;
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28) - 8;
            const int edge = ((x / 11 + y / 7) % 2) * 60;
            // Away from 0 and 255, so that no overshoot at an edge is clipped.
            src.setPixel(x, y, qRgb(30 + x / 2 + edge + grain, 30 + y / 2 + grain, 180 - edge + grain));
        }
    }
    // Reductions small and large, one side only, enlargements, down to one pixel.
    const QSize targets[] = {{240, 185}, {171, 130}, {97, 71}, {24, 19}, {3, 2},   {1, 1},
                             {251, 60},  {80, 193},  {400, 300}, {251, 193}, {1, 193}, {502, 97}};
    for (const QSize t : targets) {
        SCOPED_TRACE(testing::Message() << t.width() << "x" << t.height());
        const QImage out = resampleBicubic(src, t);
        ASSERT_EQ(out.size(), t);
        ASSERT_EQ(out.format(), QImage::Format_RGB32);
        double total = 0;
        double worst = 0;
        for (int y = 0; y < t.height(); ++y) {
            for (int x = 0; x < t.width(); ++x) {
                const QRgb p = out.pixel(x, y);
                ASSERT_EQ(qAlpha(p), 255);
                const int got[] = {qRed(p), qGreen(p), qBlue(p)};
                const std::array<double, 3> want = bicubicAt(src, t, x, y);
                for (int c = 0; c < 3; ++c) {
                    total += std::fabs(got[c] - want[c]);
                    worst = std::max(worst, std::fabs(got[c] - want[c]));
                }
            }
        }
        // Fixed point with an 8-bit intermediate: within a level or two, far less on average.
        EXPECT_LT(total / (3.0 * t.width() * t.height()), 0.6);
        EXPECT_LT(worst, 2.5);
    }
    // Other formats are converted; alpha is ignored, the result opaque.
    QImage alpha(7, 5, QImage::Format_ARGB32);
    alpha.fill(qRgba(200, 100, 50, 0));
    for (const QSize t : {QSize(3, 2), QSize(1, 1), QSize(14, 10)}) {
        EXPECT_EQ(resampleBicubic(alpha, t).pixel(0, 0), qRgb(200, 100, 50)) << t.width();
    }
    const QImage grey = resampleBicubic(src.convertToFormat(QImage::Format_Grayscale8), QSize(100, 77));
    EXPECT_EQ(grey.size(), QSize(100, 77));
    EXPECT_TRUE(resampleBicubic(QImage(), QSize(10, 10)).isNull());
    EXPECT_TRUE(resampleBicubic(src, QSize(0, 10)).isNull());
}

TEST(DecodeEstimate, FromTheHeaderAlone) {
    struct Case {
        const char* what;
        PictureInfo info;
        QSize target;
        qint64 atLeast, atMost;  // MB
    };
    const Case cases[] = {
        // A photograph shrinks on load; even counted as progressive it stays small.
        {"12 MP JPEG", {{4000, 3000}, false, false, "jpeg", 32}, {960, 720}, 3, 100},
        // What does not shrink on load costs its full size, well beyond half the budget.
        {"BMP claiming 14000 x 14000", {{14000, 14000}, false, false, "bmp", 24}, {384, 384}, 600, 2000},
        {"72 MP PNG", {{9000, 8000}, false, false, "png", 32}, {384, 341}, 275, 800},
        {"WebP named .jpg", {{14000, 14000}, false, false, "webp", 32}, {960, 960}, 750, 2000},
        {"200 MP JPEG, shrunk by 8", {{14000, 14000}, false, false, "jpeg", 32}, {960, 960}, 500, 2000},
    };
    for (const Case& c : cases) {
        const qint64 mb = estimateDecodeBytes(c.info, c.target) / (1024 * 1024);
        EXPECT_GE(mb, c.atLeast) << c.what;
        EXPECT_LE(mb, c.atMost) << c.what;
    }
    EXPECT_GT(estimateDecodeBytes({{9000, 8000}, false, false, "png", 32}, {384, 341}), kThumbnailDecodeBudget / 2);
}

TEST_F(PictureTest, AlphaDroppedForThumbnailsKeptOtherwise) {
    QImage img(200, 100, QImage::Format_ARGB32);
    img.fill(qRgba(10, 200, 30, 0));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) img.setPixel(x, y, qRgba(200, 20, 10, 255));
    ASSERT_TRUE(img.save(wd.file("alpha.png")));
    const auto info = readPictureInfo(wd.file("alpha.png"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAlpha);

    const auto rgb = decodeScaled(wd.file("alpha.png"), [](QSize) { return QSize(50, 25); }, true);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->format(), QImage::Format_RGB888);
    EXPECT_FALSE(rgb->hasAlphaChannel());

    const auto rgba = decodeScaled(wd.file("alpha.png"), [](QSize) { return QSize(50, 25); }, false);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->format(), QImage::Format_RGBA8888);
    EXPECT_EQ(qAlpha(rgba->pixel(45, 12)), 0);
    EXPECT_EQ(qAlpha(rgba->pixel(5, 12)), 255);
    // Scaled premultiplied: the transparent green does not bleed into the opaque red edge.
    const QRgb edge = rgba->pixel(23, 12);
    EXPECT_EQ(qAlpha(edge), 255);
    EXPECT_LT(qGreen(edge), 40);
}

TEST_F(PictureTest, HeadersClaimingTooManyPixelsAreRefusedBeforeDecoding) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"huge.png", pngHeaderOnly(30000, 30000, 2)},
        // 210 MP of grey would fit Qt's own limit (210 MB): only the pixel guard stops it.
        {"grey.png", pngHeaderOnly(15000, 14000, 0)},
        {"huge.bmp", bmpHeaderOnly(15000, 14000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(wd.file(c.name), c.bytes));
        QString error;
        EXPECT_FALSE(readPictureInfo(wd.file(c.name), &error));
        EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
        // Each refusal comes from the header alone: no size is asked for, nothing waits for
        // memory, no pixel is decoded (how quickly is measured in bench/).
        error.clear();
        EXPECT_FALSE(decodePicture(wd.file(c.name), &error));
        EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
        bool asked = false;
        error.clear();
        EXPECT_FALSE(decodeScaled(wd.file(c.name), [&](QSize s) { asked = true; return s; }, true, &error));
        EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
        DecodeBudget none(0);
        const DecodeBudget::Lease held = none.acquire(1);  // a decode asking for memory would wait for ever
        error.clear();
        EXPECT_FALSE(decodeThumbnail(wd.file(c.name), [&](QSize s) { asked = true; return s; }, &none, &error));
        EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
        EXPECT_FALSE(asked);
    }
    // Just below the limit the header is accepted.
    ASSERT_TRUE(writeBytes(wd.file("ok.png"), pngHeaderOnly(20000, 10000, 0)));
    const auto info = readPictureInfo(wd.file("ok.png"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, QSize(20000, 10000));
}

TEST_F(PictureTest, PictureBeyondQtsDefaultAllocationLimitDecodes) {
    // 9000 x 8000 in 32-bit pixels needs 288 MB, more than Qt allows by default (256 MB).
    initPictureLibrary();
    vips::VImage::black(9000, 8000, vips::VImage::option()->set("bands", 3))
        .jpegsave(wd.file("big.jpg").toUtf8().constData());
    QString error;
    const auto img = decodePicture(wd.file("big.jpg"), &error);
    ASSERT_TRUE(img) << error.toStdString();
    EXPECT_EQ(img->size(), QSize(9000, 8000));
}

TEST_F(PictureTest, BrokenFilesGiveNothingWithAMessage) {
    ASSERT_TRUE(glimora::test::writePicture(wd.file("full.jpg"), QSize(800, 600)));
    QFile full(wd.file("full.jpg"));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray jpeg = full.readAll();
    QImage tiny(3, 3, QImage::Format_RGB32);
    tiny.fill(Qt::blue);
    ASSERT_TRUE(tiny.save(wd.file("tiny.jpg")));  // a complete file read in one go
    QImageWriter prog(wd.file("progressive.jpg"));
    prog.setProgressiveScanWrite(true);
    ASSERT_TRUE(prog.write(glimora::test::patternImage(QSize(640, 480))));
    ASSERT_TRUE(writeBytes(wd.file("trailing.jpg"), jpeg + QByteArray(5000, 'x')));

    for (const char* good : {"full.jpg", "tiny.jpg", "progressive.jpg", "trailing.jpg"}) {
        QString error;
        EXPECT_TRUE(decodePicture(wd.file(good), &error)) << good << " " << error.toStdString();
        EXPECT_TRUE(decodeScaled(wd.file(good), [](QSize s) { return (s + QSize(1, 1)) / 2; }, true)) << good;
    }

    QImage png = glimora::test::patternImage(QSize(500, 400));
    QByteArray pngBytes;
    QBuffer buf(&pngBytes);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buf, "png"));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"cut.jpg", jpeg.left(jpeg.size() / 2)},
        {"cut-header.jpg", jpeg.left(100)},
        {"cut.png", pngBytes.left(pngBytes.size() / 2)},
        {"garbage.jpg", QByteArray(3000, '\x5a')},
        {"empty.png", QByteArray()},
        {"text.gif", QByteArray("GIF89a but not really")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(wd.file(c.name), c.bytes));
        QString error;
        EXPECT_FALSE(decodePicture(wd.file(c.name), &error));
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        EXPECT_FALSE(decodeScaled(wd.file(c.name), [](QSize s) { return s / 2; }, true, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(decodePicture(wd.file("missing.jpg")));
    ASSERT_TRUE(wd.mkpath("folder.jpg"));
    EXPECT_FALSE(decodePicture(wd.file("folder.jpg")));
}

// Every kind of PNG decodes to the pixels Qt's own reader gives (samples as stored,
// palette and transparency expanded; 16-bit samples cut to 8, where Qt rounds: within
// one), interlaced ones too, and
// thumbnails keep their colours the right way round; a file cut anywhere in its pixels
// or with a damaged pixel chunk is undecodable.
TEST_F(PictureTest, PngKindsDecodeAsQtReadsThem) {
    initPictureLibrary();
    QImage pattern = glimora::test::patternImage(QSize(97, 61), QImage::Format_ARGB32);
    for (int x = 0; x < 97; ++x) pattern.setPixel(x, 7, qRgba(250, 10, 60, x * 2));
    QImage palette = pattern.convertToFormat(QImage::Format_Indexed8);
    palette.setColor(0, qRgba(1, 2, 3, 0));
    struct Kind {
        const char* name;
        QImage image;
        int tolerance = 0;
    };
    auto maxDifference = [](const QImage& a, const QImage& b) {
        int most = a.size() == b.size() ? 0 : 256;
        for (int y = 0; y < a.height() && most < 256; ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                for (int shift : {0, 8, 16, 24}) most = qMax(most, qAbs(int((p >> shift) & 255) - int((q >> shift) & 255)));
            }
        }
        return most;
    };
    const Kind kinds[] = {
        {"rgb", pattern.convertToFormat(QImage::Format_RGB32)},
        {"rgba", pattern},
        {"grey", pattern.convertToFormat(QImage::Format_Grayscale8)},
        {"grey16", pattern.convertToFormat(QImage::Format_Grayscale16), 1},
        {"rgba16", pattern.convertToFormat(QImage::Format_RGBA64)},
        {"palette", palette},
        {"mono", pattern.convertToFormat(QImage::Format_Mono)},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const QString path = wd.file(QString::fromLatin1(k.name) + ".png");
        ASSERT_TRUE(k.image.save(path, "png"));
        const QImage qt = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(qt.isNull());
        QString error;
        const auto ours = decodePicture(path, &error);
        ASSERT_TRUE(ours) << error.toStdString();
        EXPECT_LE(maxDifference(ours->convertToFormat(QImage::Format_ARGB32), qt), k.tolerance);
        // The same pixels through libvips' interlaced writer.
        const QString interlaced = wd.file(QString::fromLatin1(k.name) + "-interlaced.png");
        vips::VImage::new_from_file(QFile::encodeName(path).constData())
            .pngsave(QFile::encodeName(interlaced).constData(), vips::VImage::option()->set("interlace", true));
        const auto adam7 = decodePicture(interlaced, &error);
        ASSERT_TRUE(adam7) << error.toStdString();
        EXPECT_LE(maxDifference(adam7->convertToFormat(QImage::Format_ARGB32),
                                QImage(interlaced).convertToFormat(QImage::Format_ARGB32)),
                  k.tolerance);
    }

    // A thumbnail of a PNG and of the same pixels in a BMP (decoded by Qt) are the same.
    const QImage opaque = pattern.convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(opaque.save(wd.file("same.png")));
    ASSERT_TRUE(opaque.save(wd.file("same.bmp")));
    auto half = [](QSize s) { return s / 2; };
    const auto fromPng = decodeThumbnail(wd.file("same.png"), half, nullptr);
    const auto fromBmp = decodeThumbnail(wd.file("same.bmp"), half, nullptr);
    ASSERT_TRUE(fromPng && fromBmp);
    EXPECT_EQ(*fromPng, *fromBmp);

    const QByteArray bytes = readAll(wd.file("rgb.png"));
    const qsizetype idat = bytes.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    QByteArray damaged = bytes;
    damaged[idat + 30] = char(damaged[idat + 30] ^ 0x55);
    struct Broken {
        const char* name;
        QByteArray bytes;
    };
    const Broken broken[] = {
        {"in-header.png", bytes.left(40)},
        {"before-pixels.png", bytes.left(idat + 4)},
        {"half.png", bytes.left(bytes.size() / 2)},
        {"last-pixels.png", bytes.left(bytes.size() - 20)},
        {"damaged.png", damaged},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(writeBytes(wd.file(b.name), b.bytes));
        QString error;
        EXPECT_FALSE(decodePicture(wd.file(b.name), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(decodeThumbnail(wd.file(b.name), half, nullptr));
    }
}

// The eight EXIF orientations on a picture stored wide with its top-left corner marked:
// every way of reading it shows the corner where the orientation puts it and the upright
// size, in every format that carries an orientation. Values out of range show the
// picture as stored.
// libvips is started once, at start-up; a PNG still asks it for the orientation only when
// the file has an eXIf chunk before its pixels, wherever other chunks put it: most PNGs
// have none, and their header is read by Qt alone, without libvips opening the file again.
TEST_F(PictureTest, PngAsksForAnOrientationOnlyWithAnExifChunkBeforeItsPixels) {
    const QImage picture = glimora::test::markedCornerPicture(QSize(160, 80));
    const QString plain = wd.file(QStringLiteral("plain.png"));
    ASSERT_TRUE(picture.save(plain));
    // An eXIf chunk of orientation 6 behind a text chunk and a large private chunk.
    const QString tagged = wd.file(QStringLiteral("tagged.png"));
    ASSERT_TRUE(glimora::test::writeWithOrientation(tagged, picture, 6));
    QByteArray bytes = readAll(tagged);
    bytes.insert(33, glimora::test::pngChunk("tEXt", QByteArray("Comment\0x", 9)) +
                         glimora::test::pngChunk("prVt", QByteArray(70000, 'p')));
    ASSERT_TRUE(writeBytes(tagged, bytes));

    const QByteArray plainBytes = readAll(plain);
    const qsizetype eXIf = bytes.indexOf("eXIf") - 4;
    ASSERT_GT(eXIf, 33);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool may;
    };
    const Case cases[] = {
        {"no eXIf chunk", plainBytes, false},
        {"eXIf behind other chunks", bytes, true},
        // Metadata after the pixels is not read for the header.
        {"eXIf after the pixels", plainBytes.left(plainBytes.size() - 12) +
                                      glimora::test::pngChunk("eXIf", QByteArray("MM\0*", 4)) + plainBytes.right(12),
         false},
        // A walk that cannot reach the pixels leaves it to libvips.
        {"cut off before the pixels", bytes.left(eXIf - 100), true},
        {"a chunk longer than the file", bytes.left(33) + QByteArray("\x7f\xff\xff\xffzzzz", 8), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray data = c.bytes;
        QBuffer device(&data);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        ASSERT_TRUE(device.seek(5));
        EXPECT_EQ(pngMayHaveExif(&device), c.may);
        EXPECT_EQ(device.pos(), 5);  // the reader goes on where it was
    }

    const auto plainInfo = readPictureInfo(plain);
    ASSERT_TRUE(plainInfo);
    EXPECT_EQ(plainInfo->orientation, 1);
    EXPECT_EQ(plainInfo->size, QSize(160, 80));
    const auto plainThumb = decodeThumbnail(plain, [](QSize s) { return s / 2; });
    ASSERT_TRUE(plainThumb);
    EXPECT_EQ(plainThumb->size(), QSize(80, 40));
    EXPECT_EQ(glimora::test::markedCorner(*plainThumb).toStdString(), "top-left");

    const auto info = readPictureInfo(tagged);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->orientation, 6);
    EXPECT_EQ(info->size, QSize(80, 160));
    const auto thumb = decodeThumbnail(tagged, [](QSize s) { return s / 2; });
    ASSERT_TRUE(thumb);
    EXPECT_EQ(glimora::test::markedCorner(*thumb).toStdString(), "top-right");
}

// The picture library is set up once, at start-up, by each face of the program; the
// functions that read, scale or encode pictures start nothing themselves. A face that
// forgot the set-up is caught at its first picture: a debug build stops there, a release
// build sets up late and says so in the log. Each call runs in a fresh process whose
// main skipped the set-up.
TEST(PictureSetUp, EveryPictureFunctionBeforeTheSetUpIsCaught) {
    TempWorkDir wd;
    const QString path = wd.file(QStringLiteral("p.png"));
    ASSERT_TRUE(glimora::test::patternImage(QSize(40, 30)).save(path));
    const QImage image = glimora::test::patternImage(QSize(40, 30));
    auto half = [](QSize s) { return s / 2; };
    struct Case {
        const char* function;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"readPictureInfo", [&] { return bool(readPictureInfo(path)); }},
        {"decodePicture", [&] { return bool(decodePicture(path)); }},
        {"decodeScaled", [&] { return bool(decodeScaled(path, half, true)); }},
        {"decodeThumbnail", [&] { return bool(decodeThumbnail(path, half)); }},
        {"scaleImage", [&] { return !scaleImage(image, QSize(20, 15), false).isNull(); }},
        {"encodePicture", [&] { return bool(encodePicture(image, QStringLiteral("p.webp"))); }},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(qputenv("GLIMORA_TEST_WITHOUT_SETUP", "1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
#ifdef NDEBUG
        EXPECT_EXIT(
            {
                const bool before = pictureLibraryStarted();
                const bool done = c.call();
                std::exit(!before && done && pictureLibraryStarted() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), std::string("setting up the picture library late, for ") + c.function);
#else
        EXPECT_DEATH(c.call(), std::string(c.function) + " called before initPictureLibrary");
#endif
    }
    qunsetenv("GLIMORA_TEST_WITHOUT_SETUP");
    // Here, after the set-up every test program makes, the same calls simply work.
    for (const Case& c : cases) EXPECT_TRUE(c.call()) << c.function;
}

TEST_F(PictureTest, EveryOrientationShowsThePictureUpright) {
    struct Expect {
        int orientation;
        bool swapped;
        const char* corner;
    };
    const Expect table[] = {
        {1, false, "top-left"},    {2, false, "top-right"},    {3, false, "bottom-right"},
        {4, false, "bottom-left"}, {5, true, "top-left"},      {6, true, "top-right"},
        {7, true, "bottom-right"}, {8, true, "bottom-left"},   {0, false, "top-left"},
        {9, false, "top-left"},    {65535, false, "top-left"},
    };
    const QSize stored(160, 80);
    const QImage picture = glimora::test::markedCornerPicture(stored);
    const vips::VImage vpicture = vipsCopyOf(picture);
    int files = 0;
    for (const char* ext : {"jpg", "png", "tif", "webp"}) {
        for (const Expect& e : table) {
            const bool byHand = QByteArray(ext) == "jpg" || QByteArray(ext) == "png";
            if (!byHand && (e.orientation < 1 || e.orientation > 8)) continue;  // libvips writes 1..8 only
            const QString path = wd.file(QStringLiteral("o%1.%2").arg(e.orientation).arg(QLatin1String(ext)));
            SCOPED_TRACE(path.toStdString());
            if (byHand) ASSERT_TRUE(glimora::test::writeWithOrientation(path, picture, e.orientation));
            else vipsWrite(vpicture, path, e.orientation);
            ++files;
            const QSize upright = e.swapped ? stored.transposed() : stored;

            const auto info = readPictureInfo(path);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->size, upright);

            const auto whole = decodePicture(path);
            ASSERT_TRUE(whole);
            EXPECT_EQ(whole->size(), upright);
            EXPECT_EQ(glimora::test::markedCorner(*whole).toStdString(), e.corner);

            QSize asked;
            const auto half = decodeScaled(path, [&](QSize s) { asked = s; return s / 2; }, false);
            ASSERT_TRUE(half);
            EXPECT_EQ(asked, upright);
            EXPECT_EQ(half->size(), upright / 2);
            EXPECT_EQ(glimora::test::markedCorner(*half).toStdString(), e.corner);

            const auto thumb = decodeThumbnail(path, [&](QSize s) { asked = s; return s / 4; });
            ASSERT_TRUE(thumb);
            EXPECT_EQ(asked, upright);
            EXPECT_EQ(thumb->size(), upright / 4);
            EXPECT_EQ(glimora::test::markedCorner(*thumb).toStdString(), e.corner);
        }
    }
    EXPECT_EQ(files, 2 * 11 + 2 * 8);
}

// HEIC, AVIF, JPEG XL and WebP (still and animated) made here by libvips: decoded to
// 8-bit RGB at their size, the animation's first frame, the marked corner where it was.
TEST_F(PictureTest, HeifAvifJxlAndWebpDecode) {
    const QImage picture = glimora::test::markedCornerPicture(QSize(160, 80));
    const vips::VImage v = vipsCopyOf(picture);
    vipsWrite(v, wd.file("p.heic"));
    vipsWrite(v, wd.file("p.avif"));
    vipsWrite(v, wd.file("p.webp"), 0, vips::VImage::option()->set("Q", 95));
    vipsWrite(v, wd.file("p.jxl"));
    // 10 bits a sample: libvips writes what it is given in 16.
    vipsWrite((v.cast(VIPS_FORMAT_USHORT) * 256).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
              wd.file("deep.heic"), 0, vips::VImage::option()->set("bitdepth", 10));
    // Two frames stacked: the marked picture, then a blue one.
    const vips::VImage blue = vipsCopyOf([] {
        QImage b(160, 80, QImage::Format_RGB32);
        b.fill(qRgb(20, 20, 230));
        return b;
    }());
    vips::VImage anim = v.join(blue, VIPS_DIRECTION_VERTICAL).copy();
    anim.set("page-height", 80);
    anim.set("delay", std::vector<int>{100, 100});
    vipsWrite(anim, wd.file("anim.webp"), 0, vips::VImage::option()->set("Q", 95));

    for (const char* name : {"p.heic", "p.avif", "p.jxl", "p.webp", "deep.heic", "anim.webp"}) {
        SCOPED_TRACE(name);
        QString error;
        const auto info = readPictureInfo(wd.file(name), &error);
        ASSERT_TRUE(info) << error.toStdString();
        EXPECT_EQ(info->size, QSize(160, 80));
        const auto whole = decodePicture(wd.file(name), &error);
        ASSERT_TRUE(whole) << error.toStdString();
        EXPECT_EQ(whole->size(), QSize(160, 80));
        EXPECT_EQ(whole->depth(), whole->hasAlphaChannel() ? 32 : (whole->format() == QImage::Format_RGB888 ? 24 : 32));
        EXPECT_EQ(glimora::test::markedCorner(*whole).toStdString(), "top-left");
        const QRgb grey = whole->pixel(120, 60);  // 8-bit grey, not a 16-bit value cut short
        EXPECT_NEAR(qRed(grey), 128, 12);
        EXPECT_NEAR(qGreen(grey), 128, 12);
        const auto thumb = decodeThumbnail(wd.file(name), [](QSize s) { return s / 2; }, nullptr, &error);
        ASSERT_TRUE(thumb) << error.toStdString();
        EXPECT_EQ(thumb->size(), QSize(80, 40));
        EXPECT_EQ(thumb->format(), QImage::Format_RGB888);
        EXPECT_EQ(glimora::test::markedCorner(*thumb).toStdString(), "top-left");
        const auto fitted = decodeScaled(wd.file(name), [](QSize s) { return s / 4; }, false, &error);
        ASSERT_TRUE(fitted) << error.toStdString();
        EXPECT_EQ(fitted->size(), QSize(40, 20));
    }
}

// A HEIC (or JPEG XL) cut short and one whose header claims a giant picture behave as any picture
// that cannot be decoded: nothing, with a message, and the giant one refused from its
// header before any memory is asked for.
TEST_F(PictureTest, BrokenAndGiantHeicAreUndecodable) {
    const vips::VImage v = vipsCopyOf(glimora::test::patternImage(QSize(640, 480)));
    vipsWrite(v, wd.file("whole.heic"));
    const QByteArray whole = readAll(wd.file("whole.heic"));
    ASSERT_GT(whole.size(), 1000);
    ASSERT_TRUE(decodePicture(wd.file("whole.heic")));
    ASSERT_TRUE(writeBytes(wd.file("cut.heic"), whole.left(whole.size() * 2 / 3)));
    ASSERT_TRUE(writeBytes(wd.file("header.heic"), whole.left(40)));
    // Every image spatial extent ("ispe") claims 16000 x 13000: 208 megapixels, each side
    // within what libheif accepts (16384), so the program's own guard must refuse it.
    QByteArray giant = whole;
    int patched = 0;
    for (qsizetype at = giant.indexOf("ispe"); at >= 0; at = giant.indexOf("ispe", at + 4)) {
        const char size[] = "\x00\x00\x3e\x80\x00\x00\x32\xc8";
        for (qsizetype k = 0; k < 8; ++k) giant[at + 8 + k] = size[k];
        ++patched;
    }
    ASSERT_GT(patched, 0);
    ASSERT_TRUE(writeBytes(wd.file("giant.heic"), giant));
    // A JPEG XL cut short goes the same way.
    vipsWrite(vipsCopyOf(glimora::test::patternImage(QSize(640, 480))), wd.file("whole.jxl"));
    const QByteArray jxl = readAll(wd.file("whole.jxl"));
    ASSERT_GT(jxl.size(), 1000);
    ASSERT_TRUE(writeBytes(wd.file("cut.jxl"), jxl.left(jxl.size() / 2)));

    for (const char* name : {"cut.heic", "header.heic", "giant.heic", "cut.jxl"}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(decodePicture(wd.file(name), &error));
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        EXPECT_FALSE(decodeScaled(wd.file(name), [](QSize s) { return s / 2; }, true, &error));
        EXPECT_FALSE(error.isEmpty());
        DecodeBudget none(0);
        const DecodeBudget::Lease held = none.acquire(1);
        bool asked = false;
        if (QByteArray(name) == "giant.heic") {
            // Refused from the header: never waits for memory it would not get here.
            error.clear();
            EXPECT_FALSE(decodeThumbnail(wd.file(name), [&](QSize s) { asked = true; return s; }, &none, &error));
            EXPECT_FALSE(asked);
            EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
            EXPECT_FALSE(readPictureInfo(wd.file(name)));
        } else {
            EXPECT_FALSE(decodeThumbnail(wd.file(name), [](QSize s) { return s / 2; }));
        }
    }
}

TEST(EncodePicture, FormatFollowsTheExtensionWhateverItsCase) {
    const QImage img = glimora::test::patternImage(QSize(64, 48), QImage::Format_RGB888);
    struct Case {
        const char* name;
        QByteArray format;
    };
    const Case cases[] = {{"1.JPG", "jpeg"}, {"2.jpeg", "jpeg"}, {"3.png", "png"},  {"4.gif", "gif"},
                          {"5.BMP", "bmp"},  {"6.tif", "tiff"},  {"7.Png", "png"},  {"8.WebP", "webp"}};
    for (const Case& c : cases) {
        QString error;
        const auto bytes = encodePicture(img, QString::fromLatin1(c.name), &error);
        ASSERT_TRUE(bytes) << c.name << " " << error.toStdString();
        QBuffer buf(const_cast<QByteArray*>(&*bytes));
        buf.open(QIODevice::ReadOnly);
        QImageReader reader(&buf);
        EXPECT_EQ(reader.format(), c.format) << c.name;
        EXPECT_EQ(reader.read().size(), img.size()) << c.name;
    }
    // HEIF encoders take far longer than a thumbnail may: those go to the fallback name.
    for (const char* slow : {"8.heic", "8.HEIF", "8.avif", "9"}) {
        EXPECT_FALSE(encodePicture(img, QString::fromLatin1(slow))) << slow;
        EXPECT_FALSE(canEncodeExtension(QString::fromLatin1(slow))) << slow;
    }
    EXPECT_TRUE(canEncodeExtension(QStringLiteral("a.WEBP")));
    EXPECT_FALSE(encodePicture(QImage(), QStringLiteral("10.png")));
}

TEST(EncodePicture, PngIsLosslessWithAndWithoutAlpha) {
    for (const QImage::Format f : {QImage::Format_RGB888, QImage::Format_ARGB32, QImage::Format_Grayscale8}) {
        QImage img = glimora::test::patternImage(QSize(61, 37), QImage::Format_ARGB32);
        if (f == QImage::Format_ARGB32) img.setPixel(3, 5, qRgba(10, 20, 30, 40));
        img = img.convertToFormat(f);
        const auto bytes = encodePicture(img, QStringLiteral("a.png"));
        ASSERT_TRUE(bytes) << int(f);
        const QImage back = QImage::fromData(*bytes, "png");
        ASSERT_EQ(back.size(), img.size());
        EXPECT_EQ(back.hasAlphaChannel(), img.hasAlphaChannel()) << int(f);
        const QImage::Format cmp = img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        EXPECT_EQ(back.convertToFormat(cmp), img.convertToFormat(cmp)) << int(f);
    }
}

// Every row filter of plain RGB and RGBA PNGs, each written on its own, decodes to the
// pixels written: the first row (nothing above), the first pixel of a row (nothing to its
// left) and the Paeth choices included. A file whose pixel data is damaged or cut short
// still fails.
TEST_F(PictureTest, EveryRowFilterOfAPlainPngDecodesExactly) {
    QImage pattern = glimora::test::patternImage(QSize(53, 29), QImage::Format_ARGB32);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            if ((x * 7 + y * 13) % 5 == 0) pattern.setPixel(x, y, qRgba((x * 37) & 255, (y * 91) & 255, (x * y) & 255, (x + y) * 4 & 255));
    const struct {
        const char* name;
        int filter;
    } filters[] = {{"none", VIPS_FOREIGN_PNG_FILTER_NONE}, {"sub", VIPS_FOREIGN_PNG_FILTER_SUB},
                   {"up", VIPS_FOREIGN_PNG_FILTER_UP},     {"avg", VIPS_FOREIGN_PNG_FILTER_AVG},
                   {"paeth", VIPS_FOREIGN_PNG_FILTER_PAETH}, {"all", VIPS_FOREIGN_PNG_FILTER_ALL}};
    for (const bool alpha : {false, true}) {
        const QImage source = alpha ? pattern.convertToFormat(QImage::Format_RGBA8888)
                                    : pattern.convertToFormat(QImage::Format_RGB888);
        const int bands = alpha ? 4 : 3;
        QByteArray packed;
        for (int y = 0; y < source.height(); ++y)
            packed.append(reinterpret_cast<const char*>(source.constScanLine(y)), source.width() * bands);
        const vips::VImage in(vips_image_new_from_memory_copy(packed.data(), size_t(packed.size()), source.width(),
                                                              source.height(), bands, VIPS_FORMAT_UCHAR));
        for (const auto& f : filters) {
            SCOPED_TRACE(std::string(alpha ? "rgba " : "rgb ") + f.name);
            const QString path = wd.file(QStringLiteral("%1-%2.png").arg(alpha).arg(QLatin1String(f.name)));
            in.pngsave(QFile::encodeName(path).data(), vips::VImage::option()->set("filter", f.filter));
            QString error;
            const auto ours = decodePicture(path, &error);
            ASSERT_TRUE(ours) << error.toStdString();
            const QImage got = ours->convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
            ASSERT_EQ(got.size(), source.size());
            for (int y = 0; y < source.height(); ++y)
                ASSERT_EQ(std::memcmp(got.constScanLine(y), source.constScanLine(y), size_t(source.width() * bands)), 0)
                    << "row " << y;
        }
    }
    // Damaged pixel data (a byte inside the compressed rows flipped) and a file cut inside them.
    const QString good = wd.file(QStringLiteral("0-paeth.png"));
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    const qsizetype idat = bytes.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    QByteArray damaged = bytes;
    damaged[idat + 4 + 40] = char(damaged[idat + 4 + 40] ^ 0x5a);
    for (const auto& [name, content] : {std::pair{"damaged.png", damaged}, std::pair{"cut.png", bytes.left(idat + 60)}}) {
        SCOPED_TRACE(name);
        const QString path = wd.file(QString::fromLatin1(name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        QString error;
        EXPECT_FALSE(decodePicture(path, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// Plain 8-bit RGB PNGs built byte by byte, for the cases the fast path must get exactly
// as Qt's own reader does: a Paeth choice where "above" and "above-left" tie, a colour
// key (tRNS) that makes pixels transparent, a compressed stream split over several IDAT
// chunks (an empty one among them, as writers that flush every few kilobytes leave them),
// and a complete compressed stream with fewer rows than the header promises, which must
// fail, never give made-up rows.
TEST_F(PictureTest, PlainPngEdgesReadAsQtReadsThem) {
    const auto png = [](int w, int h, const QByteArray& rows, const QByteArray& trns, QList<int> cuts = {}) {
        QByteArray ihdr;
        for (quint32 v : {quint32(w), quint32(h)})
            for (int shift : {24, 16, 8, 0}) ihdr += char((v >> shift) & 0xff);
        ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
        QByteArray file("\x89PNG\r\n\x1a\n", 8);
        file += glimora::test::pngChunk("IHDR", ihdr);
        if (!trns.isEmpty()) file += glimora::test::pngChunk("tRNS", trns);
        const QByteArray stream = qCompress(rows).mid(4);  // zlib, as PNG stores it
        int from = 0;
        for (int cut : cuts) {
            file += glimora::test::pngChunk("IDAT", stream.mid(from, cut - from));
            from = cut;
        }
        file += glimora::test::pngChunk("IDAT", stream.mid(from));
        file += glimora::test::pngChunk("IEND", {});
        return file;
    };
    // Row 0 unfiltered: (100,100,100) (80,80,80). Row 1 Paeth: its first pixel adds 10 to
    // the 100 above (110); for its second, left a = 110, above b = 80, above-left c = 100:
    // |a - c| = |a + b - 2c| = 10 < |b - c| = 20, a tie that PNG settles for "above".
    QByteArray rows;
    rows += '\0';
    rows += QByteArray(3, char(100)) + QByteArray(3, char(80));
    rows += '\4';
    rows += QByteArray(3, char(10)) + QByteArray(3, char(0));
    const struct {
        const char* name;
        QByteArray file;
        bool readable;
    } cases[] = {
        {"paeth-tie.png", png(2, 2, rows, {}), true},
        {"split-stream.png", png(2, 2, rows, {}, {1, 1, 6, 9}), true},
        // The colour (80,80,80) is transparent.
        {"colour-key.png", png(2, 2, rows, QByteArray("\0\x50\0\x50\0\x50", 6)), true},
        // A whole stream of one row under a header of two.
        {"short-stream.png", png(2, 2, rows.left(7), {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = wd.file(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeBytes(path, c.file));
        QString error;
        const std::optional<QImage> ours = decodePicture(path, &error);
        const QImage qt(path);
        if (!c.readable) {
            EXPECT_FALSE(ours) << "a picture of rows that are not there";
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(ours) << error.toStdString();
        ASSERT_FALSE(qt.isNull());
        if (c.file.contains("tRNS"))
            EXPECT_EQ(qAlpha(qt.pixel(1, 1)), 0) << "the reference";
        else
            EXPECT_EQ(qt.pixel(1, 1), qRgb(80, 80, 80)) << "the reference";
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const QRgb want = qt.pixel(x, y), got = ours->pixel(x, y);
                EXPECT_EQ(qAlpha(got), qAlpha(want)) << x << "," << y;
                if (qAlpha(want) > 0) EXPECT_EQ(got | 0xff000000u, want | 0xff000000u) << x << "," << y;
            }
    }
}

// A closed budget (the program is ending): a decode waiting for memory gives up at once,
// and one asked for afterwards does not start.
TEST_F(PictureTest, ClosedBudgetStopsWaitingDecodes) {
    TempWorkDir wd;
    ASSERT_TRUE(QImage(QSize(400, 300), QImage::Format_RGB32).save(wd.file("a.png")));
    DecodeBudget budget(1);
    DecodeBudget::Lease held = budget.acquire(1);
    std::atomic<bool> finished{false};
    std::optional<QImage> waited;
    QString waitedError;
    std::thread worker([&] {
        waited = decodeThumbnail(wd.file("a.png"), [](QSize) { return QSize(40, 30); }, &budget, &waitedError);
        finished = true;
    });
    // The worker waits behind the held lease until the budget is closed: it ends up in the
    // budget's queue, and does not finish meanwhile.
    while (budget.waiting() == 0 && !finished) std::this_thread::yield();
    EXPECT_EQ(budget.waiting(), 1);
    EXPECT_FALSE(finished);
    budget.close();
    worker.join();
    EXPECT_FALSE(waited);
    EXPECT_TRUE(waitedError.contains(QLatin1String("stopped"))) << waitedError.toStdString();
    held.release();

    QString error;
    EXPECT_FALSE(decodeThumbnail(wd.file("a.png"), [](QSize) { return QSize(40, 30); }, &budget, &error));
    EXPECT_TRUE(error.contains(QLatin1String("stopped"))) << error.toStdString();
    EXPECT_FALSE(budget.acquire(1).granted());
}
