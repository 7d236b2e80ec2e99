// Sizes, offsets, file-size texts and turns of the single-picture viewers.
#include "library/viewgeometry.h"

#include "support/testsupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace glimora::viewer;

namespace {

struct SizeCase {
    QSize display;
    QSize picture;
    QSize expected;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
    return os << c.picture.width() << "x" << c.picture.height() << " on " << c.display.width() << "x"
              << c.display.height();
}

}  // namespace

TEST(BigSf, FitsPicturesToTheDisplay) {
    const SizeCase cases[] = {
        {{1920, 1080}, {4000, 3000}, {1240, 930}},  // width first, then the height step
        {{1920, 1080}, {3000, 1000}, {1830, 610}},
        {{1920, 1080}, {1500, 1000}, {1395, 930}},  // wide but within pw: limited by height
        {{1920, 1080}, {1000, 2000}, {465, 930}},
        {{1920, 1080}, {2000, 2000}, {930, 930}},
        {{1920, 1080}, {800, 600}, {800, 600}},     // never enlarged
        {{1920, 1080}, {100, 400}, {100, 400}},
        {{1920, 1080}, {1830, 930}, {1830, 930}},   // exactly the limits: step 3 keeps it
        {{1920, 1080}, {1831, 100}, {1830, 99}},    // truncation of 99.94
        {{1920, 1080}, {930, 931}, {929, 930}},     // taller by one: 929.0..  truncated
        {{1080, 1920}, {2000, 2000}, {1770, 1770}}, // portrait: square pictures ignore pw
        {{1080, 1920}, {4000, 3000}, {990, 742}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(big_sf(c.picture, c.display.width(), c.display.height()), c.expected) << c;
    }
}

TEST(SfNo, MatchesTheDisplaysLongerSide) {
    const SizeCase cases[] = {
        {{1920, 1080}, {4000, 3000}, {1920, 1440}},
        {{1920, 1080}, {3000, 1100}, {1920, 704}},
        {{1920, 1080}, {2000, 4000}, {1920, 3840}},
        {{1920, 1080}, {1920, 1080}, {1920, 1080}},
        {{1920, 1080}, {960, 500}, {1920, 1000}},   // enlarged as well
        {{1080, 1920}, {4000, 3000}, {2560, 1920}},
        {{1080, 1920}, {2000, 4000}, {960, 1920}},
        {{1000, 1000}, {3000, 1000}, {3000, 1000}}, // square display: matched by height
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sf_no(c.picture, c.display.width(), c.display.height()), c.expected) << c;
    }
}

TEST(FileSizeText, KilobytesUpToOneMegabyteThenMegabytes) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0K"},          {1023, "0K"},       {1024, "1K"},         {1048575, "1023K"},
        {1048576, "1024K"}, {1048577, "1.0M"},  {1053818, "1.0M"},    {1053819, "1.01M"},
        {1179648, "1.12M"}, // exact half: to the even digit
        {1441792, "1.38M"}, // exact half: to the even digit, upward
        {1572864, "1.5M"},  {2097152, "2.0M"},  {4089441, "3.9M"},    {123456789, "117.74M"},
        {1038090240, "990.0M"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileSizeText(c.bytes).toStdString(), c.text) << c.bytes;
    }
}

TEST(FileSizeText, ReadsTheFileOnDisk) {
    glimora::test::TempWorkDir dir;
    ASSERT_TRUE(dir.writeText("a.bin", QByteArray(1048577, 'x')));
    EXPECT_EQ(get_FileSize(dir.file("a.bin")).toStdString(), "1.0M");
    ASSERT_TRUE(dir.writeText("b.bin", QByteArray(5000, 'x')));
    EXPECT_EQ(get_FileSize(dir.file("b.bin")).toStdString(), "4K");
    EXPECT_EQ(get_FileSize(dir.file("missing.jpg")).toStdString(), "0K");
}

TEST(ActualGeometry, TablesOfHeightAndWidth) {
    const struct {
        QSize picture;
        ActualGeometry expected;  // canvas w, canvas h, window h, x offset
    } cases[] = {
        {{5000, 4000}, {1820, 960, 960, 50}},
        {{1000, 700}, {1000, 700, 700, 460}},
        {{200, 100}, {440, 300, 370, 740}},
        {{1920, 1080}, {1820, 960, 960, 50}},
        {{1919, 960}, {1919, 960, 960, 0}},    // (1920 - 1919) / 2 truncated
        {{1919, 959}, {1919, 959, 959, 0}},
        {{440, 300}, {440, 300, 300, 740}},
        {{439, 299}, {440, 300, 370, 740}},
        {{441, 2000}, {441, 960, 960, 739}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(actualGeometry(c.picture, 1920, 1080), c.expected)
            << c.picture.width() << "x" << c.picture.height();
    }
}

TEST(ActualGeometry, ExtraScrollShowcaseAndWheel) {
    EXPECT_EQ(actualExtraScroll(4000, 1080), 70);
    EXPECT_EQ(actualExtraScroll(960, 1080), 70);
    EXPECT_EQ(actualExtraScroll(959, 1080), 0);
    EXPECT_EQ(actualExtraScroll(700, 1080), 0);

    EXPECT_TRUE(offersShowcase({1920, 1080}, 1920, 1080));
    EXPECT_TRUE(offersShowcase({5000, 4000}, 1920, 1080));
    EXPECT_FALSE(offersShowcase({1919, 2000}, 1920, 1080));
    EXPECT_FALSE(offersShowcase({3000, 1079}, 1920, 1080));

    const std::pair<int, int> wheel[] = {{120, -2}, {-120, 2}, {-240, 4}, {50, 0}, {-59, 0}, {60, -1}, {-119, 1}};
    for (auto [delta, units] : wheel) EXPECT_EQ(wheelUnits(delta), units) << delta;
}

// A 6 x 4 picture with a distinct colour per pixel, so that every moved pixel can be found.
namespace {

QRgb cell(int x, int y) {
    return qRgb(10 + 40 * x, 10 + 60 * y, 7);
}

QImage grid(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, cell(x, y));
    return img.convertToFormat(format);
}

}  // namespace

TEST(RoundFx, NoneFlipAndMirror) {
    const QImage src = grid(6, 4);
    EXPECT_EQ(round_fx(src, TurnNone), src);

    const QImage flipped = round_fx(src, TurnFlipVertical);
    const QImage mirrored = round_fx(src, TurnMirror);
    ASSERT_EQ(flipped.size(), QSize(6, 4));
    ASSERT_EQ(mirrored.size(), QSize(6, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(flipped.pixel(x, y), cell(x, 3 - y)) << x << "," << y;
            EXPECT_EQ(mirrored.pixel(x, y), cell(5 - x, y)) << x << "," << y;
        }
    }
}

TEST(RoundFx, QuarterTurnsStayInTheFrame) {
    // 6 x 4: the turned picture is 4 wide and 6 high, centred in the 6 x 4 frame, so one
    // black column remains on each side and one row is cut at the top and the bottom.
    const QImage src = grid(6, 4);
    const QImage left = round_fx(src, TurnLeft90);
    const QImage right = round_fx(src, TurnRight90);
    ASSERT_EQ(left.size(), QSize(6, 4));
    ASSERT_EQ(right.size(), QSize(6, 4));
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(left.pixel(0, y), black);
        EXPECT_EQ(left.pixel(5, y), black);
        EXPECT_EQ(right.pixel(0, y), black);
        EXPECT_EQ(right.pixel(5, y), black);
        for (int x = 1; x <= 4; ++x) {
            // Counter-clockwise: the source's right side comes to the top.
            EXPECT_EQ(left.pixel(x, y), cell(4 - y, x - 1)) << "left " << x << "," << y;
            // Clockwise: the source's left side comes to the top.
            EXPECT_EQ(right.pixel(x, y), cell(1 + y, 4 - x)) << "right " << x << "," << y;
        }
    }
}

TEST(RoundFx, QuarterTurnOfTheWidePictureFromTheExamples) {
    // 1240 x 930: black strips of 155 at each side.
    QImage src(1240, 930, QImage::Format_RGB32);
    src.fill(qRgb(200, 100, 50));
    const QImage left = round_fx(src, TurnLeft90);
    for (int y : {0, 464, 929}) {
        EXPECT_EQ(left.pixel(154, y), qRgb(0, 0, 0));
        EXPECT_EQ(left.pixel(155, y), qRgb(200, 100, 50));
        EXPECT_EQ(left.pixel(1084, y), qRgb(200, 100, 50));
        EXPECT_EQ(left.pixel(1085, y), qRgb(0, 0, 0));
    }
}

TEST(RoundFx, AlphaPicturesGetTransparentCorners) {
    const QImage src = grid(6, 4, QImage::Format_ARGB32);
    const QImage left = round_fx(src, TurnLeft90);
    EXPECT_TRUE(left.hasAlphaChannel());
    EXPECT_EQ(qAlpha(left.pixel(0, 0)), 0);
    EXPECT_EQ(left.pixel(1, 0), cell(4, 0));
    // A palette picture is turned as well, into 32 bits.
    const QImage indexed = grid(6, 4).convertToFormat(QImage::Format_Indexed8);
    const QImage turned = round_fx(indexed, TurnRight90);
    EXPECT_EQ(turned.pixel(1, 0), indexed.pixel(1, 4 - 1));
}
