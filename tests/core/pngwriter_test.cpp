// The PNG writer: whole pictures and strip-by-strip streams read back identically by Qt
// and libvips, for every channel count, style and awkward size; streams that are cut
// short or cannot write fail.
#include "library/picture.h"
#include "library/pngwriter.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QImage>
#include <QRandomGenerator>

#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

using namespace glimora;

namespace {

// Rows that are partly flat (runs of one colour) and partly noise, so that both filters
// and every matching path are taken; rows padded beyond their pixels.
struct Pixels {
    int width, height, channels;
    qsizetype stride;
    QByteArray bytes;
    PngPixels view() const {
        return {width, height, channels, reinterpret_cast<const uchar*>(bytes.constData()), stride};
    }
};

Pixels makePixels(int width, int height, int channels, quint32 seed) {
    Pixels p{width, height, channels, qsizetype(width) * channels + 5, {}};
    p.bytes = QByteArray(p.stride * height, '\x7f');
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uchar*>(p.bytes.data()) + p.stride * y;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const bool flat = (x / 16 + y / 8) % 2 == 0;
                row[x * channels + c] = flat ? uchar(40 * c + y) : uchar(rng.bounded(256));
            }
        }
    }
    return p;
}

// The pixels packed, as libvips gives them back.
QByteArray packed(const Pixels& p) {
    QByteArray out;
    for (int y = 0; y < p.height; ++y) out.append(p.bytes.constData() + p.stride * y, qsizetype(p.width) * p.channels);
    return out;
}

// The pixels as Qt shows them: RGBA, grey spread over the colours, opaque without alpha.
QImage asQt(const Pixels& p) {
    QImage out(p.width, p.height, QImage::Format_RGBA8888);
    for (int y = 0; y < p.height; ++y) {
        const auto* row = reinterpret_cast<const uchar*>(p.bytes.constData()) + p.stride * y;
        uchar* o = out.scanLine(y);
        for (int x = 0; x < p.width; ++x) {
            const uchar* s = row + x * p.channels;
            const bool grey = p.channels <= 2;
            o[4 * x] = s[0];
            o[4 * x + 1] = grey ? s[0] : s[1];
            o[4 * x + 2] = grey ? s[0] : s[2];
            o[4 * x + 3] = p.channels == 2 ? s[1] : p.channels == 4 ? s[3] : 255;
        }
    }
    return out;
}

void expectReadsBack(const QByteArray& png, const Pixels& p, const std::string& what) {
    const QImage qt = QImage::fromData(png, "png");
    ASSERT_FALSE(qt.isNull()) << what;
    QImage want = asQt(p);
    if (qt.colorSpace().isValid()) want.setColorSpace(qt.colorSpace());  // the pixels are compared
    EXPECT_EQ(qt.convertToFormat(QImage::Format_RGBA8888), want) << what << " (Qt)";
    try {
        vips::VImage v = vips::VImage::new_from_buffer(png.constData(), size_t(png.size()), "");
        ASSERT_EQ(v.width(), p.width) << what;
        ASSERT_EQ(v.height(), p.height) << what;
        ASSERT_EQ(v.bands(), p.channels) << what;
        size_t size = 0;
        void* mem = v.write_to_memory(&size);
        const QByteArray back(static_cast<const char*>(mem), qsizetype(size));
        g_free(mem);
        EXPECT_TRUE(back == packed(p)) << what << " (libvips)";
    } catch (const vips::VError& e) {
        ADD_FAILURE() << what << ": libvips cannot read it: " << e.what();
        vips_error_clear();
    }
}

// The stream's whole output, rows handed over in strips of `strip`.
std::optional<QByteArray> streamed(const Pixels& p, PngStyle style, int strip) {
    QByteArray out;
    PngStream s(p.width, p.height, p.channels, style, [&](const char* data, qsizetype size) {
        out.append(data, size);
        return true;
    });
    for (int y = 0; y < p.height; y += strip) {
        const int rows = std::min(strip, p.height - y);
        if (!s.addRows(reinterpret_cast<const uchar*>(p.bytes.constData()) + p.stride * y, p.stride, rows))
            return std::nullopt;
    }
    if (!s.finish()) return std::nullopt;
    return out;
}

}  // namespace

TEST(PngWriter, WholeAndStreamedReadBackIdenticallyInQtAndLibvips) {
    initPictureLibrary();
    struct Size {
        int width, height;
    };
    // 1 x 1, odd sizes, a wide row, a tall column.
    const Size sizes[] = {{1, 1}, {7, 3}, {61, 37}, {20011, 2}, {3, 1201}};
    const PngStyle styles[] = {PngStyle::Flat, PngStyle::Photo, PngStyle::Auto, PngStyle::Fastest};
    quint32 seed = 1;
    for (const Size& size : sizes) {
        for (int channels = 1; channels <= 4; ++channels) {
            const Pixels p = makePixels(size.width, size.height, channels, seed++);
            for (const PngStyle style : styles) {
                const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) + " channels " +
                                         std::to_string(channels) + " style " + std::to_string(int(style));
                const auto whole = encodePng(p.view(), style);
                ASSERT_TRUE(whole) << what << " " << whole.failure().detail.toStdString();
                expectReadsBack(*whole, p, what + " whole");
                for (const int strip : {1, 16, 1000}) {
                    const auto s = streamed(p, style, strip);
                    ASSERT_TRUE(s) << what << " strips of " << strip;
                    expectReadsBack(*s, p, what + " strips of " + std::to_string(strip));
                }
            }
        }
    }
}

TEST(PngWriter, StreamsCutShortOrUnwritableFail) {
    const Pixels p = makePixels(40, 30, 3, 7);
    const auto* rows = reinterpret_cast<const uchar*>(p.bytes.constData());
    {  // rows missing at the end
        PngStream s(40, 30, 3, PngStyle::Photo, [](const char*, qsizetype) { return true; });
        ASSERT_TRUE(s.addRows(rows, p.stride, 29));
        EXPECT_FALSE(s.finish());
        EXPECT_TRUE(s.error().failed());
    }
    {  // more rows than the picture has
        PngStream s(40, 30, 3, PngStyle::Photo, [](const char*, qsizetype) { return true; });
        ASSERT_TRUE(s.addRows(rows, p.stride, 20));
        EXPECT_FALSE(s.addRows(rows, p.stride, 20));
        EXPECT_FALSE(s.finish());
    }
    {  // the output refuses its bytes (a full disk): every later call fails as well
        int calls = 0;
        PngStream s(40, 30, 3, PngStyle::Photo, [&](const char*, qsizetype) { return ++calls < 2; });
        bool ok = true;
        for (int y = 0; y < 30 && ok; ++y) ok = s.addRows(rows + p.stride * y, p.stride, 1);
        EXPECT_FALSE(ok && s.finish());
        EXPECT_TRUE(s.error().failed());
    }
    for (const int channels : {0, 5}) {
        PngStream s(40, 30, channels, PngStyle::Photo, [](const char*, qsizetype) { return true; });
        EXPECT_FALSE(s.addRows(rows, p.stride, 1)) << channels;
        EXPECT_FALSE(encodePng(PngPixels{40, 30, channels, rows, p.stride}, PngStyle::Photo)) << channels;
    }
    EXPECT_FALSE(encodePng(PngPixels{40, 30, 3, rows, 40}, PngStyle::Photo));  // stride shorter than a row
}

// What a PNG says of its colours comes out of both writers as readers understand it: the
// sRGB chunk read as sRGB, an iCCP chunk as the very profile; the pixels untouched.
TEST(PngWriter, ColourChunksSayWhatThePixelsAre) {
    initPictureLibrary();
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    ASSERT_FALSE(p3.isEmpty());
    struct Case {
        const char* name;
        PngColour colour;
        QColorSpace qt;           // what Qt's reader makes of it
        QByteArray vipsProfile;   // what libvips hands on (nothing for sRGB)
    };
    const Case cases[] = {
        {"nothing", PngColour{}, QColorSpace(), {}},
        {"sRGB chunk", PngColour::srgb(), QColorSpace(QColorSpace::SRgb), {}},
        {"Display P3 profile", PngColour::profile(p3, "Display P3"), QColorSpace::fromIccProfile(p3), p3},
        {"empty profile says nothing", PngColour::profile({}), QColorSpace(), {}},
    };
    const Pixels p = makePixels(61, 37, 3, 7);
    for (const Case& c : cases) {
        QByteArray whole = *encodePng(p.view(), PngStyle::Photo, c.colour);
        QByteArray strips;
        PngStream s(p.width, p.height, p.channels, PngStyle::Photo,
                    [&](const char* data, qsizetype size) {
                        strips.append(data, size);
                        return true;
                    },
                    c.colour);
        ASSERT_TRUE(s.addRows(reinterpret_cast<const uchar*>(p.bytes.constData()), p.stride, p.height));
        ASSERT_TRUE(s.finish());
        for (const auto& [way, png] : {std::pair{"whole", whole}, std::pair{"streamed", strips}}) {
            const std::string what = std::string(c.name) + ", " + way;
            EXPECT_EQ(png.contains("sRGB"), c.colour.kind == PngColour::Kind::Srgb) << what;
            EXPECT_EQ(png.contains("iCCP"), !c.vipsProfile.isEmpty()) << what;
            const QImage qt = QImage::fromData(png, "png");
            EXPECT_EQ(qt.colorSpace(), c.qt) << what;
            if (!c.vipsProfile.isEmpty()) EXPECT_EQ(qt.colorSpace().iccProfile(), c.vipsProfile) << what;
            vips::VImage v = vips::VImage::new_from_buffer(png.constData(), size_t(png.size()), "");
            QByteArray profile;
            if (v.get_typeof(VIPS_META_ICC_NAME)) {
                size_t length = 0;
                const void* data = v.get_blob(VIPS_META_ICC_NAME, &length);
                profile = QByteArray(static_cast<const char*>(data), qsizetype(length));
            }
            EXPECT_EQ(profile, c.vipsProfile) << what;
            expectReadsBack(png, p, what);
        }
    }
}
