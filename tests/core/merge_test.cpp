// The picture merger: placed sizes, order, the pixel field, the written canvas checked
// pixel by pixel, colour conversion, progress, and every failure leaving no file behind.
#include "library/merge.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QSet>
#include <QThread>

#include "library/mergecanvas.h"
#include "library/picture.h"
#include "library/toolrequests.h"
#include "library/toolsettings.h"
#include "support/testsupport.h"

#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <cstdio>

using namespace glimora;
using glimora::test::readAll;
using glimora::test::TempWorkDir;
using glimora::test::writeBytes;
using glimora::test::pngChunk;

namespace {

// ---------------------------------------------------------------------------------------
// Placed size

struct PlacedCase {
    const char* what;
    QSize picture;
    MergeAxis axis;
    MergeScaling scaling;
    int TW, TH;
    QSize placed;
};

TEST(MergePlacedSize, FollowsTheTable) {
    const auto C = MergeAxis::Column;
    const auto R = MergeAxis::Row;
    const auto S = MergeScaling::Sharpness;
    const auto F = MergeScaling::Result;
    const PlacedCase cases[] = {
        {"column, narrower: own size", {400, 300}, C, S, 500, 500, {400, 300}},
        {"column, wider: shrunk to the width", {800, 600}, C, S, 500, 500, {500, 375}},
        {"column, as wide: own size", {500, 10}, C, S, 500, 500, {500, 10}},
        {"column, result first enlarges", {3, 2}, C, F, 100, 100, {100, 66}},
        {"column, result first shrinks", {800, 600}, C, F, 500, 500, {500, 375}},
        {"row, fit screen enlarges", {400, 300}, R, F, 800, 600, {800, 600}},
        {"row, lower: own size", {400, 300}, R, S, 800, 600, {400, 300}},
        {"row, taller: shrunk to the height", {1000, 900}, R, S, 800, 600, {666, 600}},
        // The quotient first: (3 / 47) * 47 is just below 3 in double precision.
        {"column, quotient first", {47, 47}, C, F, 3, 3, {3, 2}},
        {"row, quotient first", {47, 47}, R, F, 3, 3, {2, 3}},
        {"column, a side of 0 is kept at 1", {1000, 3}, C, S, 10, 10, {10, 1}},
        {"row, a side of 0 is kept at 1", {3, 1000}, R, F, 10, 10, {1, 10}},
        // The width of a column never matters for a row, and the reverse.
        {"row ignores TW", {400, 300}, R, S, 1, 600, {400, 300}},
        {"column ignores TH", {400, 300}, C, S, 500, 1, {400, 300}},
        // Width and height on different sides of the target: only the side along the
        // target counts (a row compares the height, a column the width).
        {"row, wide but lower: own size", {600, 400}, R, S, 1, 500, {600, 400}},
        {"row, narrow but taller: shrunk", {400, 600}, R, S, 1, 500, {333, 500}},
        {"column, tall but narrower: own size", {400, 600}, C, S, 500, 1, {400, 600}},
        {"column, low but wider: shrunk", {600, 400}, C, S, 500, 1, {500, 333}},
    };
    for (const PlacedCase& c : cases) {
        EXPECT_EQ(hb_sf(c.picture, c.axis, c.scaling, c.TW, c.TH), c.placed) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// Order

TEST(MergeOrder, InOrderSortsByNumberOnlyWhenEveryEntryIsANumber) {
    QRandomGenerator rng(1);
    const struct {
        QStringList in, out;
    } cases[] = {
        {{"10.jpg", "2.jpg", "1.png"}, {"1.png", "2.jpg", "10.jpg"}},
        {{"10.jpg", "2.jpg", "1.png", "cover.jpg"}, {"10.jpg", "2.jpg", "1.png", "cover.jpg"}},
        {{"3.jpg", "-1.png", " 2 .bmp", "01.gif", "1.gif"}, {"-1.png", "01.gif", "1.gif", " 2 .bmp", "3.jpg"}},
        // Dropped pictures are full paths: they keep the order they were dropped in.
        {{"/p/10.jpg", "/p/2.jpg", "/q/1.png"}, {"/p/10.jpg", "/p/2.jpg", "/q/1.png"}},
    };
    for (const auto& c : cases) EXPECT_EQ(hb_sx(c.in, false, rng), c.out) << c.in.join(", ").toStdString();
}

TEST(MergeOrder, RandomIsAPermutationThatVariesWithTheSeed) {
    QStringList names;
    for (int i = 0; i < 20; ++i) names << QStringLiteral("%1.jpg").arg(i);
    QSet<QStringList> seen;
    for (quint32 seed = 1; seed <= 10; ++seed) {
        QRandomGenerator rng(seed);
        const QStringList out = hb_sx(names, true, rng);
        QStringList sorted = out;
        std::sort(sorted.begin(), sorted.end());
        QStringList expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << "seed " << seed;
        seen.insert(out);
        QRandomGenerator again(seed);
        EXPECT_EQ(hb_sx(names, true, again), out) << "the same seed gives the same order";
    }
    EXPECT_GE(seen.size(), 9);
    EXPECT_FALSE(seen.contains(names)) << "ten shuffles of 20 names never kept the order";
}

TEST(MergeOrder, RandomReachesEveryPositionEvenly) {
    // Each of 3 names lands in each place about a third of the time.
    QRandomGenerator rng(7);
    const QStringList names{"a", "b", "c"};
    int first[3] = {0, 0, 0};
    const int runs = 3000;
    for (int i = 0; i < runs; ++i) first[names.indexOf(hb_sx(names, true, rng).first())]++;
    for (int n : first) {
        EXPECT_GT(n, runs / 3 - 150);
        EXPECT_LT(n, runs / 3 + 150);
    }
}

// ---------------------------------------------------------------------------------------
// Target size

TEST(MergeTarget, FromSizingAndPixelField) {
    const QSize screen(1920, 1080);
    EXPECT_EQ(hb_width(MergeSizing::Original, QStringLiteral("abc"), screen), QSize(0, 0));
    EXPECT_EQ(hb_width(MergeSizing::FitScreen, QStringLiteral("abc"), screen), screen);
    const struct {
        const char* field;
        int n;  // 0: no size
    } cases[] = {
        {"500", 500},      {" 500 ", 500},
        {"\t7\n", 7},      {"+12", 12},
        {"1_000", 1000},   {"2147483647", INT_MAX},
        {"0", 0},          {"-3", 0},
        {"abc", 0},        {"1.5", 0},
        {"500.", 0},       {"", 0},
        {"  ", 0},         {"5 0", 0},
        {"2147483648", 0}, {"99999999999999999999999", 0},
        {"1e3", 0},        {"0x10", 0},
        {"-0", 0},
    };
    for (const auto& c : cases) {
        const auto got = hb_width(MergeSizing::Custom, QString::fromUtf8(c.field), screen);
        if (c.n == 0) {
            EXPECT_FALSE(got.has_value()) << '"' << c.field << '"';
        } else {
            EXPECT_EQ(got, QSize(c.n, c.n)) << '"' << c.field << '"';
        }
    }
    // Full-width digits read as digits, as in the image list's sort.
    EXPECT_EQ(hb_width(MergeSizing::Custom, QStringLiteral("３００"), screen), QSize(300, 300));
}

TEST(MergeOutputName, ModeAndStamp) {
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9));
    EXPECT_EQ(mergeOutputName(MergeAxis::Column, t), QStringLiteral("Glimora_图片合并_单列_20240305_070809.png"));
    EXPECT_EQ(mergeOutputName(MergeAxis::Row, t), QStringLiteral("Glimora_图片合并_单行_20240305_070809.png"));
}

TEST(MergeFolder, OwnPictureFilesOnly) {
    TempWorkDir wd;
    // Videos are listed on the wall but merged never.
    for (const char* n : {"a.jpg", "B.PNG", "c.JpEg", ".hidden.gif", "d.txt", "e.tiff", "f.tif", "g.bmp",
                          ".glimora-merge-abc123.png", "h.mp4", "IMG_1.MOV", "i.webm"}) {
        ASSERT_TRUE(wd.writeText(QString::fromUtf8(n), "x"));
    }
    ASSERT_TRUE(wd.mkpath("folder.jpg"));
    ASSERT_TRUE(wd.mkpath("sub"));
    ASSERT_TRUE(wd.writeText("sub/deep.png", "x"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(wd.file("pipe.png")).constData(), 0600), 0);
    // In the order of names, case aside.
    EXPECT_EQ(folderPictures(wd.path()), (QStringList{"a.jpg", "B.PNG", "c.JpEg", "f.tif", "g.bmp"}));
    EXPECT_TRUE(folderPictures(wd.file("missing")).isEmpty());
    // The videos it leaves out, to be named.
    EXPECT_EQ(folderVideos(wd.path()), (QStringList{"h.mp4", "i.webm", "IMG_1.MOV"}));
    EXPECT_EQ(videosNotTakenText(folderVideos(wd.path())), QStringLiteral("视频不能合并，未采用：h.mp4、i.webm、IMG_1.MOV"));
    EXPECT_EQ(videosNotTakenText({"1.mp4", "2.mp4", "3.mp4", "4.mp4"}),
              QStringLiteral("视频不能合并，未采用：1.mp4、2.mp4、3.mp4 等 4 个"));
}

// A name that is no UTF-8 cannot be named again once read as text: it is reported, not
// left out without a word.
TEST(MergeFolder, NamesThatAreNoUtf8AreReported) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("good.png", "x"));
    const QByteArray raw = QFile::encodeName(wd.path()) + "/bad\xff.png";
    FILE* f = std::fopen(raw.constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const QByteArray rawText = QFile::encodeName(wd.path()) + "/notes\xff.txt";
    f = std::fopen(rawText.constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const QStringList bad = undecodablePictureNames(wd.path());
    ASSERT_EQ(bad.size(), 1) << "only names that end like a picture";
    EXPECT_TRUE(bad.first().startsWith(QStringLiteral("bad"))) << bad.first().toStdString();
    EXPECT_TRUE(undecodablePictureNames(wd.file("missing")).isEmpty());
}

// ---------------------------------------------------------------------------------------
// Merging into files

QImage solid(QSize size, QColor c, QImage::Format f = QImage::Format_RGB32) {
    QImage img(size, f);
    img.fill(c);
    return img;
}

// Noise that no encoder can squeeze: a picture whose PNG is about as large as its pixels.
QImage noise(QSize size, quint32 seed) {
    QImage img(size, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x) line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
    }
    return img;
}

QColor at(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// The PNG header's bit depth and colour type.
std::pair<int, int> pngDepthAndType(const QString& path) {
    const QByteArray b = readAll(path);
    if (b.size() < 26 || !b.startsWith("\x89PNG")) return {-1, -1};
    return {quint8(b[24]), quint8(b[25])};
}

class Merge : public ::testing::Test {
protected:
    void SetUp() override {
        applyToolSettings();  // what the faces that merge do at start-up
        ASSERT_TRUE(wd.mkpath("src"));
        ASSERT_TRUE(wd.mkpath("out"));
        src = wd.file("src");
        out = wd.file("out");
    }

    QString put(const QString& name, const QImage& img, const char* format = "PNG") {
        const QString path = src + "/" + name;
        EXPECT_TRUE(img.save(path, format)) << name.toStdString();
        return path;
    }

    MergeResult run(const MergeSource& source, const MergeOptions& options, const MergeProgress& progress = {}) {
        ++clockCalls;
        return mergePictures(
            source, options, out, rng,
            [this] {
                ++clockReads;
                return stamp;
            },
            progress);
    }
    MergeResult runNames(const QStringList& names, const MergeOptions& options) {
        return run(MergeSource{src, names}, options);
    }

    // Every file in the save folder, hidden ones (temporaries) included.
    QStringList outFiles() const {
        return QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString expectedOutput(MergeAxis axis) const { return out + "/" + mergeOutputName(axis, stamp); }

    TempWorkDir wd;
    QString src, out;
    QRandomGenerator rng{42};
    QDateTime stamp{QDate(2024, 1, 2), QTime(3, 4, 5)};
    int clockCalls = 0;
    int clockReads = 0;
};

struct CanvasCase {
    const char* what;
    MergeAxis axis;
    MergeSizing sizing;
    MergeScaling scaling;
    const char* field;
    QSize screen;
    std::vector<QSize> pictures;  // coloured red, green, blue, ... in this order
    QSize canvas;
    // Pixels to check: position and the index of the picture expected there (-1: black).
    std::vector<std::tuple<int, int, int>> probes;
};

TEST_F(Merge, CanvasAndBlackStrips) {
    const QColor colours[] = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(40, 60, 210)};
    const auto C = MergeAxis::Column;
    const auto R = MergeAxis::Row;
    const auto S = MergeScaling::Sharpness;
    const auto F = MergeScaling::Result;
    const CanvasCase cases[] = {
        {"column, own sizes",
         C,
         MergeSizing::Original,
         S,
         "",
         {},
         {{300, 200}, {500, 100}},
         {500, 300},
         {{10, 10, 0}, {299, 199, 0}, {300, 10, -1}, {499, 199, -1}, {10, 200, 1}, {499, 299, 1}}},
        {"row, own sizes",
         R,
         MergeSizing::Original,
         S,
         "",
         {},
         {{300, 200}, {500, 100}},
         {800, 200},
         {{10, 10, 0}, {299, 199, 0}, {300, 0, 1}, {799, 99, 1}, {300, 100, -1}, {799, 199, -1}}},
        {"column, custom 500",
         C,
         MergeSizing::Custom,
         S,
         "500",
         {},
         {{400, 300}, {800, 600}},
         {500, 675},
         {{399, 299, 0}, {400, 0, -1}, {499, 299, -1}, {0, 300, 1}, {499, 674, 1}}},
        {"row, custom 250, result first",
         R,
         MergeSizing::Custom,
         F,
         "250",
         {},
         {{100, 50}, {600, 500}},
         {500 + 300, 250},
         {{0, 0, 0}, {499, 249, 0}, {500, 0, 1}, {799, 249, 1}}},
        {"row, fit screen, result first",
         R,
         MergeSizing::FitScreen,
         F,
         "",
         {800, 600},
         {{400, 300}},
         {800, 600},
         {{0, 0, 0}, {799, 599, 0}}},
        {"column, own sizes, result first: all as wide as the widest, nothing cut off",
         C,
         MergeSizing::Original,
         F,
         "",
         {},
         {{300, 200}, {500, 100}, {250, 10}},
         {500, 333 + 100 + 20},
         {{499, 0, 0}, {499, 332, 0}, {0, 333, 1}, {499, 432, 1}, {0, 433, 2}, {499, 452, 2}}},
        {"row, own sizes, result first",
         R,
         MergeSizing::Original,
         F,
         "",
         {},
         {{30, 20}, {50, 10}},
         {30 + 100, 20},
         {{0, 0, 0}, {29, 19, 0}, {30, 0, 1}, {129, 19, 1}}},
    };
    int run_ = 0;
    for (const CanvasCase& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList names;
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            const QString name = QStringLiteral("%1_%2.png").arg(run_).arg(i);
            put(name, solid(c.pictures[i], colours[i]));
            names << name;
        }
        ++run_;
        MergeOptions o;
        o.axis = c.axis;
        o.sizing = c.sizing;
        o.scaling = c.scaling;
        o.pixelField = QString::fromUtf8(c.field);
        o.screen = c.screen;
        stamp = stamp.addSecs(1);
        const MergeResult r = runNames(names, o);
        ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
        EXPECT_EQ(r.output, expectedOutput(c.axis));
        EXPECT_EQ(r.canvas, c.canvas);
        const QImage img(r.output);
        ASSERT_EQ(img.size(), c.canvas);
        for (const auto& [x, y, idx] : c.probes) {
            const QColor want = idx < 0 ? QColor(Qt::black) : colours[idx];
            const QColor got = at(img, x, y);
            EXPECT_NEAR(got.red(), want.red(), 2) << x << "," << y;
            EXPECT_NEAR(got.green(), want.green(), 2) << x << "," << y;
            EXPECT_NEAR(got.blue(), want.blue(), 2) << x << "," << y;
        }
    }
}

TEST_F(Merge, ScalesBicubic) {
    // Black and white halves scaled up 50 times: a bicubic edge has greys and overshoot
    // free interior, a nearest-pixel one only black and white.
    QImage two(2, 1, QImage::Format_RGB32);
    two.setPixel(0, 0, 0xFF000000);
    two.setPixel(1, 0, 0xFFFFFFFF);
    put("1.png", two);
    put("2.png", solid({1, 1}, Qt::white));
    MergeOptions o;
    o.sizing = MergeSizing::Custom;
    o.pixelField = "100";
    o.scaling = MergeScaling::Result;
    const MergeResult r = runNames({"1.png", "2.png"}, o);
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(100, 150));
    int greys = 0;
    for (int x = 0; x < 100; ++x) {
        const int v = qGray(img.pixel(x, 25));
        if (v > 20 && v < 235) ++greys;
    }
    EXPECT_GE(greys, 4);
    EXPECT_LT(qGray(img.pixel(2, 25)), 10);
    EXPECT_GT(qGray(img.pixel(97, 25)), 245);
}

TEST_F(Merge, JpegShrunkOnLoadStillLandsAtTheExactSize) {
    // The decoder shrinks by 1/2, 1/4 or 1/8 (rounding up); the bicubic step makes up the rest.
    const struct {
        QSize picture;
        int width;
        QSize placed;
    } cases[] = {{{1000, 700}, 100, {100, 70}}, {{1001, 701}, 100, {100, 70}}, {{803, 611}, 399, {399, 303}}};
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("%1.jpg").arg(n++);
        put(name, solid(c.picture, QColor(200, 120, 40)), "JPEG");
        MergeOptions o;
        o.sizing = MergeSizing::Custom;
        o.pixelField = QString::number(c.width);
        stamp = stamp.addSecs(1);
        const MergeResult r = runNames({name}, o);
        ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
        const QImage img(r.output);
        ASSERT_EQ(img.size(), c.placed) << c.picture.width();
        for (const QPoint pt : {QPoint(0, 0), QPoint(c.placed.width() - 1, c.placed.height() - 1)}) {
            const QColor got = img.pixelColor(pt);
            EXPECT_NEAR(got.red(), 200, 6);
            EXPECT_NEAR(got.green(), 120, 6);
            EXPECT_NEAR(got.blue(), 40, 6);
        }
    }
}

TEST_F(Merge, OrderByNumber) {
    put("10.png", solid({4, 10}, Qt::blue));
    put("2.png", solid({4, 10}, Qt::green));
    put("1.png", solid({4, 10}, Qt::red));
    const MergeResult r = runNames({"10.png", "2.png", "1.png"}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(4, 30));
    EXPECT_EQ(img.pixelColor(1, 5), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(1, 15), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(1, 25), QColor(Qt::blue));
}

// A folder merged in order: its pictures in the order of names (not the file system's
// order) when a name is no number, as the tools window and the command line take them.
TEST_F(Merge, AFolderMergesInNameOrder) {
    const QStringList ordered = {"Apple.png", "apple.PNG", "b.png", "IMG_0003.png", "img_0010.png",
                                 "_z.png",    "Éte.png",   "图.png", "照片.png"};
    // Made in a scrambled order, neither the order of names nor its reverse.
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const qsizetype k = (i * 5 + 1) % ordered.size();  // 5 is prime to 9: each name once
        put(ordered.at(k), solid({2, 2}, QColor(20 * int(k), 0, 0)));
    }
    const QStringList names = hb_sx(folderPictures(src), false, rng);
    EXPECT_EQ(names, ordered);
    const MergeResult r = runNames(names, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(2, 2 * int(ordered.size())));
    for (int i = 0; i < ordered.size(); ++i) EXPECT_EQ(img.pixelColor(0, 2 * i).red(), 20 * i) << i;
}

TEST_F(Merge, DroppedPathsKeepDropOrderAndRandomFollowsTheGenerator) {
    const QString b = put("10.png", solid({4, 10}, Qt::blue));
    const QString r_ = put("1.png", solid({4, 10}, Qt::red));
    const MergeResult r = run(MergeSource{QString(), {b, r_, b}}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(4, 30));
    EXPECT_EQ(img.pixelColor(1, 5), QColor(Qt::blue));
    EXPECT_EQ(img.pixelColor(1, 15), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(1, 25), QColor(Qt::blue));

    // Random: the order the same generator state gives to hb_sx.
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names << QStringLiteral("p%1.png").arg(i);
        put(names.last(), solid({2, 2}, QColor(40 * i, 0, 0)));
    }
    MergeOptions o;
    o.random = true;
    QRandomGenerator copy = rng;
    const QStringList expected = hb_sx(names, true, copy);
    stamp = stamp.addSecs(1);
    const MergeResult rr = runNames(names, o);
    ASSERT_TRUE(rr.ok) << mergeReasonText(rr).toStdString();
    const QImage shuffled(rr.output);
    ASSERT_EQ(shuffled.size(), QSize(2, 12));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(shuffled.pixelColor(0, 2 * i).red(), 40 * names.indexOf(expected[i])) << i;
    }
}

TEST_F(Merge, RgbFromEveryKindOfPicture) {
    // Grey, alpha, palette, 16-bit and CMYK pictures all end up as 8-bit RGB.
    QImage grey(8, 4, QImage::Format_Grayscale8);
    grey.fill(QColor(128, 128, 128));
    QImage rgba(8, 4, QImage::Format_ARGB32);
    rgba.fill(QColor(250, 20, 10, 100));
    QImage palette(8, 4, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(10, 200, 30), qRgb(0, 0, 0)});
    palette.fill(0);
    QImage deep(8, 4, QImage::Format_RGBX64);
    deep.fill(QColor::fromRgba64(qRgba64(65535, 32896, 0, 65535)));
    QImage deepGrey(8, 4, QImage::Format_Grayscale16);
    deepGrey.fill(QColor::fromRgba64(qRgba64(16448, 16448, 16448, 65535)));
    put("1.png", grey);
    put("2.png", rgba);
    put("3.png", palette);
    put("4.png", deep);
    put("6.png", deepGrey);
    EXPECT_EQ(pngDepthAndType(src + "/1.png"), std::make_pair(8, 0));
    EXPECT_EQ(pngDepthAndType(src + "/2.png").second, 6);
    EXPECT_EQ(pngDepthAndType(src + "/3.png").second, 3);
    EXPECT_EQ(pngDepthAndType(src + "/4.png").first, 16);
    EXPECT_EQ(pngDepthAndType(src + "/6.png"), std::make_pair(16, 0));
    // CMYK 0, 0, 0, 0 is paper white; full K is (near) black.
    const unsigned char cmyk[8 * 4 * 4] = {};
    vips::VImage c =
        vips::VImage::new_from_memory(const_cast<unsigned char*>(cmyk), sizeof cmyk, 8, 4, 4, VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    c.jpegsave(QFile::encodeName(src + "/5.jpg").constData());
    ASSERT_EQ(vips::VImage::new_from_file(QFile::encodeName(src + "/5.jpg").constData()).interpretation(),
              VIPS_INTERPRETATION_CMYK);

    const MergeResult r = runNames({"1.png", "2.png", "3.png", "4.png", "5.jpg", "6.png"}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    EXPECT_EQ(pngDepthAndType(r.output), std::make_pair(8, 2));  // 8-bit RGB, no alpha
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(8, 24));
    const struct {
        int y;
        QColor c;
    } want[] = {
        // Transparency laid over black, the colour where no picture falls: 100/255 of it.
        {1, QColor(128, 128, 128)}, {5, QColor(98, 8, 4)},
        {9, QColor(10, 200, 30)},   {13, QColor(255, 128, 0)}, {17, QColor(255, 255, 255)}, {21, QColor(64, 64, 64)}};
    for (const auto& w : want) {
        const QColor got = img.pixelColor(3, w.y);
        EXPECT_NEAR(got.red(), w.c.red(), 3) << w.y;
        EXPECT_NEAR(got.green(), w.c.green(), 3) << w.y;
        EXPECT_NEAR(got.blue(), w.c.blue(), 3) << w.y;
    }
}

TEST_F(Merge, ProgressOneStepPerPictureOnTheCallingThreadAfterTheClock) {
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names << QStringLiteral("%1.png").arg(i);
        put(names.last(), noise({300, 40 + 30 * i}, i));
    }
    std::vector<std::pair<int, int>> calls;
    bool clockBeforeProgress = true;
    QThread* const self = QThread::currentThread();
    bool sameThread = true;
    const MergeResult r = run(MergeSource{src, names}, MergeOptions{}, [&](int placed, int total) {
        calls.emplace_back(placed, total);
        if (clockReads != 1) clockBeforeProgress = false;
        if (QThread::currentThread() != self) sameThread = false;
    });
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[size_t(i)], std::make_pair(i + 1, 5));
    EXPECT_TRUE(clockBeforeProgress);
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(clockReads, 1);
}

TEST_F(Merge, ProgressThatThrowsDoesNotStopTheMerge) {
    put("1.png", solid({10, 10}, Qt::red));
    put("2.png", solid({10, 10}, Qt::green));
    int calls = 0;
    const MergeResult r = run(MergeSource{src, {"1.png", "2.png"}}, MergeOptions{}, [&](int, int) {
        ++calls;
        throw std::runtime_error("a window went away");
    });
    EXPECT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(QImage(r.output).size(), QSize(10, 20));
}

TEST_F(Merge, RowProgressAlsoEndsAtTheTotal) {
    QStringList names;
    for (int i = 0; i < 4; ++i) {
        names << QStringLiteral("%1.png").arg(i);
        put(names.last(), noise({30, 200}, i));
    }
    MergeOptions o;
    o.axis = MergeAxis::Row;
    std::vector<int> placed;
    const MergeResult r = run(MergeSource{src, names}, o, [&](int p, int total) {
        EXPECT_EQ(total, 4);
        placed.push_back(p);
    });
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    EXPECT_EQ(placed, (std::vector<int>{1, 2, 3, 4}));
}

// Merges of the same second and a user's file under the output name all stay: each run
// takes the next free name and names the file it wrote.
TEST_F(Merge, SameSecondAndTheUsersOwnFileAreNeverReplaced) {
    put("1.png", solid({10, 10}, Qt::red));
    put("2.png", solid({20, 5}, Qt::green));
    const QString name = expectedOutput(MergeAxis::Column);
    ASSERT_TRUE(writeBytes(name, "the user's own file"));
    const MergeResult first = runNames({"1.png"}, MergeOptions{});
    const MergeResult second = runNames({"2.png", "1.png"}, MergeOptions{});
    ASSERT_TRUE(first.ok && second.ok) << mergeReasonText(first).toStdString() << mergeReasonText(second).toStdString();
    const QString base = name.chopped(4);
    EXPECT_EQ(first.output, base + "_1.png");
    EXPECT_EQ(second.output, base + "_2.png");
    EXPECT_EQ(readAll(name), "the user's own file");
    EXPECT_EQ(QImage(first.output).size(), QSize(10, 10));
    EXPECT_EQ(QImage(second.output).size(), QSize(20, 15));
    EXPECT_EQ(outFiles().size(), 3) << outFiles().join(' ').toStdString();
}

// What a killed run left in the save folder goes with the next run into it; the user's
// files stay, even of the shape of the program's temporaries.
TEST_F(Merge, LeftoversOfAKilledRunGoWithTheNextRun) {
    put("1.png", solid({10, 10}, Qt::red));
    ASSERT_FALSE(glimora::test::leftoverOfAKilledWriter(out).isEmpty());
    for (const char* n : {".glimora-merge-abc123.png", ".glimora-0a1b2c3d.tmp"})
        ASSERT_TRUE(writeBytes(out + "/" + n, "the user's file"));
    ASSERT_TRUE(writeBytes(out + "/.mine.png", "the user's hidden file"));
    const MergeResult r = runNames({"1.png"}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    QStringList expected = {QStringLiteral(".glimora-0a1b2c3d.tmp"), QStringLiteral(".glimora-merge-abc123.png"),
                            QStringLiteral(".mine.png"), QFileInfo(r.output).fileName()};
    expected.sort();
    EXPECT_EQ(outFiles(), expected);
}

TEST_F(Merge, ManyPicturesWithFewFileDescriptors) {
    // A few hundred inputs must not need one open file each at the same time.
    QStringList names;
    for (int i = 0; i < 400; ++i) {
        names << QStringLiteral("%1.png").arg(i);
        put(names.last(), solid({6, 3}, QColor(i % 256, (i / 256) * 100, 7)));
    }
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const MergeResult r = runNames(names, MergeOptions{});
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(6, 1200));
    for (int i : {0, 1, 255, 256, 399}) {
        EXPECT_EQ(img.pixelColor(2, 3 * i + 1), QColor(i % 256, (i / 256) * 100, 7)) << i;
    }
}

TEST_F(Merge, LongRowBeyondTheSoftLimitOnOpenFiles) {
    // Every picture of a row is read in every strip: 300 tall pictures are open at once.
    applyToolSettings();  // what start-up does, before the limit is lowered here
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 1000) GTEST_SKIP() << "hard limit on open files too low";
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        names << QStringLiteral("%1.png").arg(i);
        // Noise, so that no file is read whole at the first strip and closed early.
        QImage img = noise({20, 400}, quint32(i));
        img.setPixelColor(0, 399, QColor(i % 256, 9, 9));
        put(names.last(), img);
    }
    struct rlimit low = old;
    low.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    MergeOptions o;
    o.axis = MergeAxis::Row;
    // Refused, not half run, while the limit is too low; once raised (as at start-up)
    // the row is written, and the merge leaves the limit as it found it.
    const MergeResult refused = runNames(names, o);
    EXPECT_EQ(mergeReasonText(refused), QStringLiteral("图片太多，无法合并成一行"));
    low.rlim_cur = std::min<rlim_t>(old.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const MergeResult r = runNames(names, o);
    struct rlimit after {};
    ::getrlimit(RLIMIT_NOFILE, &after);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    EXPECT_EQ(after.rlim_cur, low.rlim_cur) << "the merge does not change the limit";
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(6000, 400));
    for (int i : {0, 150, 299}) EXPECT_EQ(img.pixelColor(20 * i, 399), QColor(i % 256, 9, 9)) << i;
}

// ---------------------------------------------------------------------------------------
// Failures: a readable line, the failed picture named, no output and no temporary left,
// an earlier file of the same name untouched.

TEST_F(Merge, UnreadablePictureStopsTheRun) {
    put("1.png", solid({10, 10}, Qt::red));
    put("3.png", solid({10, 10}, Qt::red));
    ASSERT_TRUE(writeBytes(src + "/2.png", "not a picture at all"));
    ASSERT_TRUE(QDir(src).mkdir("4.png"));  // a folder in place of a file
    const QString old = expectedOutput(MergeAxis::Column);
    ASSERT_TRUE(writeBytes(old, "earlier"));

    // The failure's kind and place: bytes no loader takes, a folder, a missing picture.
    const struct {
        QStringList names;
        QString bad;
        Failure::Kind kind;
        int index;
    } cases[] = {{{"1.png", "2.png", "3.png"}, "2.png", Failure::Kind::Unsupported, 1},
                 {{"1.png", "3.png", "4.png"}, "4.png", Failure::Kind::Unsupported, 2},
                 {{"3.png", "1.png", "0.png"}, "0.png", Failure::Kind::NotFound, 0}};  // index: in merge order
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad.toStdString());
        const MergeResult r = runNames(c.names, MergeOptions{});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failure.kind, c.kind) << r.failure.detail.toStdString();
        EXPECT_EQ(r.failure.index, c.index);
        EXPECT_EQ(r.failedFile(), src + "/" + c.bad);
        EXPECT_EQ(mergeReasonText(r), QStringLiteral("无法读取图片：") + src + "/" + c.bad);
        EXPECT_EQ(clockReads, 0) << "the run stopped while measuring";
        EXPECT_EQ(outFiles(), QStringList{QFileInfo(old).fileName()});
        EXPECT_EQ(readAll(old), "earlier");
    }
}

TEST_F(Merge, PictureBrokenInsideItsDataStopsTheWrite) {
    // The header is whole, so measuring passes; the pixel data ends early.
    put("1.png", noise({200, 100}, 1));
    put("2.png", noise({200, 100}, 2));
    put("3.png", noise({200, 100}, 3));
    QByteArray cut = readAll(src + "/2.png");
    cut.truncate(cut.size() / 2);
    ASSERT_TRUE(writeBytes(src + "/2.png", cut));
    const QString old = expectedOutput(MergeAxis::Column);
    ASSERT_TRUE(writeBytes(old, "earlier"));

    for (const MergeAxis axis : {MergeAxis::Column, MergeAxis::Row}) {
        MergeOptions o;
        o.axis = axis;
        const MergeResult r = runNames({"1.png", "2.png", "3.png"}, o);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.failure.is(Failure::Kind::Damaged)) << r.failure.detail.toStdString();
        EXPECT_EQ(r.failure.index, 1);
        EXPECT_EQ(r.failedFile(), src + "/2.png");
        EXPECT_EQ(mergeReasonText(r), QStringLiteral("无法读取图片：") + src + "/2.png");
        EXPECT_EQ(outFiles(), QStringList{QFileInfo(old).fileName()});
        EXPECT_EQ(readAll(old), "earlier");
    }
}

TEST_F(Merge, HugeInterlacedPictureIsRefusedWhileMeasuring) {
    // An interlaced PNG is decoded whole: a header claiming 400 million pixels is refused
    // before anything is decoded (the clock is read only after measuring).
    QByteArray ihdr;
    for (quint32 v : {20000u, 20000u}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.append(char((v >> s) & 0xFF));
    }
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(1));  // Adam7
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
                           pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00", 4)) + pngChunk("IEND", {});
    ASSERT_TRUE(writeBytes(src + "/2.png", png));
    put("1.png", solid({10, 10}, Qt::red));
    const MergeResult r = runNames({"1.png", "2.png"}, MergeOptions{});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.failure.is(Failure::Kind::TooLarge)) << r.failure.detail.toStdString();
    EXPECT_EQ(r.failedFile(), src + "/2.png");
    EXPECT_EQ(clockReads, 0);
    EXPECT_TRUE(outFiles().isEmpty());
}

TEST_F(Merge, FifoNamedLikeAPictureDoesNotHang) {
    put("1.png", solid({10, 10}, Qt::red));
    ASSERT_EQ(::mkfifo(QFile::encodeName(src + "/2.png").constData(), 0600), 0);
    const MergeResult r = run(MergeSource{QString(), {src + "/1.png", src + "/2.png"}}, MergeOptions{});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.failure.is(Failure::Kind::Unsupported)) << r.failure.detail.toStdString();
    EXPECT_EQ(r.failedFile(), src + "/2.png");
    EXPECT_TRUE(outFiles().isEmpty());
}

// A picture replaced after it was measured (the clock is read between measuring and the
// canvas): a FIFO must not hang the run, another file must not be merged in its place.
TEST_F(Merge, PictureReplacedDuringTheRunFailsIt) {
    struct Swap {
        const char* what;
        std::function<void(const QString&)> replace;
    };
    const std::vector<Swap> swaps = {
        {"a FIFO", [](const QString& path) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"another picture", [](const QString& path) {
             ASSERT_TRUE(solid({10, 4000}, Qt::blue).save(path, "PNG"));
         }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        for (const QString& f : QDir(out).entryList(QDir::Files | QDir::Hidden)) QFile::remove(out + "/" + f);
        put("1.png", solid({10, 10}, Qt::red));
        const QString second = put("2.png", solid({10, 10}, Qt::green));
        bool swapped = false;
        const MergeResult r = mergePictures(
            MergeSource{QString(), {src + "/1.png", second}}, MergeOptions{}, out, rng,
            [&] {
                EXPECT_TRUE(QFile::remove(second));
                swap.replace(second);
                swapped = true;
                return stamp;
            },
            {});
        EXPECT_TRUE(swapped);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failedFile(), second);
        EXPECT_EQ(mergeReasonText(r), QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(second)));
        EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(' ').toStdString();
        QFile::remove(second);
    }
}

// A picture rewritten in place after it was measured, with its size and modification time
// put back: the same file, the same size and time, only its change time tells. It is
// not merged in the state it was not measured in.
TEST_F(Merge, APictureChangedInPlaceWithItsTimeRestoredFailsTheRun) {
    // Stored without compression: any picture of the same size has the same length.
    const auto save = [this](const QString& name, QColor colour) {
        const QString path = src + "/" + name;
        EXPECT_TRUE(solid({10, 10}, colour).save(path, "PNG", 100));
        return path;
    };
    const QString first = save("1.png", Qt::red);
    const QString second = save("2.png", Qt::green);
    QByteArray changed;
    {
        QBuffer buf(&changed);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(solid({10, 10}, Qt::blue).save(&buf, "PNG", 100));
    }
    ASSERT_EQ(changed.size(), QFileInfo(second).size());
    ASSERT_NE(changed, readAll(second));
    const QByteArray name = QFile::encodeName(second);
    struct stat measured {};
    ASSERT_EQ(::stat(name.constData(), &measured), 0);

    bool rewritten = false;
    const MergeResult r = mergePictures(
        MergeSource{QString(), {first, second}}, MergeOptions{}, out, rng,
        [&] {
            // In place: the same inode, written over without truncating.
            QFile f(second);
            EXPECT_TRUE(f.open(QIODevice::ReadWrite));
            EXPECT_EQ(f.write(changed), changed.size());
            f.close();
            const timespec times[2] = {measured.st_atim, measured.st_mtim};
            EXPECT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
            // The change time moves with the kernel's clock tick: touched again (the same
            // mode) until it shows.
            struct stat now {};
            for (int i = 0; i < 1'000'000; ++i) {
                if (::stat(name.constData(), &now) != 0) break;
                if (now.st_ctim.tv_sec != measured.st_ctim.tv_sec || now.st_ctim.tv_nsec != measured.st_ctim.tv_nsec)
                    break;
                ::chmod(name.constData(), now.st_mode & 07777);
            }
            EXPECT_EQ(now.st_ino, measured.st_ino);
            EXPECT_EQ(now.st_size, measured.st_size);
            EXPECT_EQ(now.st_mtim.tv_sec, measured.st_mtim.tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, measured.st_mtim.tv_nsec);
            EXPECT_TRUE(now.st_ctim.tv_sec != measured.st_ctim.tv_sec || now.st_ctim.tv_nsec != measured.st_ctim.tv_nsec);
            rewritten = true;
            return stamp;
        },
        {});
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(readAll(second), changed);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failedFile(), second);
    EXPECT_EQ(mergeReasonText(r), QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(second)));
    EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(' ').toStdString();
}

// The pixel field matters only for the custom size: under the original size or the
// screen's, whatever it holds is left alone by the request's check and by the run alike.
TEST_F(Merge, ThePixelFieldIsCheckedOnlyForTheCustomSize) {
    const QString first = put("1.png", solid({30, 20}, Qt::red));
    const QString second = put("2.png", solid({40, 10}, Qt::green));
    const struct {
        const char* what;
        MergeSizing sizing;
        const char* field;
        const char* problem;  // nothing: the merge runs
        QSize canvas;
    } cases[] = {
        {"original, letters", MergeSizing::Original, "abc", nullptr, {40, 30}},
        {"original, empty", MergeSizing::Original, "", nullptr, {40, 30}},
        {"fit screen, letters", MergeSizing::FitScreen, "abc", nullptr, {50, 30}},
        {"fit screen, zero", MergeSizing::FitScreen, "0", nullptr, {50, 30}},
        {"custom, letters", MergeSizing::Custom, "abc", "像素值必须是大于0的整数：abc", {}},
        {"custom, zero", MergeSizing::Custom, " 0 ", "像素值必须是大于0的整数：0", {}},
        {"custom, 25", MergeSizing::Custom, "25", nullptr, {25, 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MergeRequest request;
        request.source = MergeSource{QString(), {first, second}};
        request.options.sizing = c.sizing;
        request.options.pixelField = QString::fromUtf8(c.field);
        request.options.screen = QSize(50, 60);
        request.saveFolder = out;
        EXPECT_EQ(request.problem(), c.problem ? QString::fromUtf8(c.problem) : QString());
        const MergeResult r = request.run(rng, [this] { return stamp; });
        if (c.problem) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(mergeReasonText(r), QString::fromUtf8(c.problem));
            EXPECT_TRUE(outFiles().isEmpty());
        } else {
            ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
            EXPECT_EQ(r.canvas, c.canvas);
            EXPECT_EQ(QImage(r.output).size(), c.canvas);
            QFile::remove(r.output);
        }
    }
}

TEST_F(Merge, RefusedRunsLeaveNoFile) {
    put("1.png", solid({10, 10}, Qt::red));
    MergeOptions badField;
    badField.sizing = MergeSizing::Custom;
    badField.pixelField = " 1.5 ";
    MergeOptions tooLarge;
    tooLarge.sizing = MergeSizing::Custom;
    tooLarge.pixelField = "10000001";
    MergeOptions tooLong;
    tooLong.axis = MergeAxis::Row;
    tooLong.sizing = MergeSizing::Custom;
    tooLong.pixelField = "9000000";
    tooLong.scaling = MergeScaling::Result;

    EXPECT_EQ(mergeReasonText(runNames({"1.png"}, badField)), QStringLiteral("像素值无效：1.5"));
    MergeOptions noScreen;
    noScreen.sizing = MergeSizing::FitScreen;
    EXPECT_EQ(mergeReasonText(runNames({"1.png"}, noScreen)), QStringLiteral("无法获取屏幕大小"));
    EXPECT_EQ(mergeReasonText(runNames({}, MergeOptions{})), QStringLiteral("没有要合并的图片"));
    EXPECT_EQ(mergeReasonText(runNames({"1.png"}, tooLarge)), QStringLiteral("合并后的图片过大，无法保存"));
    // Two pictures of 9 million pixels each in a row: wider than libvips allows.
    EXPECT_EQ(mergeReasonText(runNames({"1.png", "1.png"}, tooLong)), QStringLiteral("合并后的图片过大，无法保存"));

    const MergeResult r = mergePictures(MergeSource{src, {"1.png"}}, MergeOptions{}, out + "/missing", rng,
                                        [] { return QDateTime::currentDateTime(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(mergeReasonText(r), QStringLiteral("保存目录不存在：") + out + "/missing");
    EXPECT_TRUE(outFiles().isEmpty());
    EXPECT_TRUE(QDir(out + "/missing").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

using glimora::test::FileSizeLimit;

TEST_F(Merge, DiskFullLeavesNothingBehind) {
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        names << QStringLiteral("%1.png").arg(i);
        put(names.last(), noise({300, 200}, 10 + i));
    }
    const QString old = expectedOutput(MergeAxis::Column);
    ASSERT_TRUE(writeBytes(old, "earlier"));
    MergeResult r;
    {
        FileSizeLimit limit(100 * 1024);  // the merged noise needs about 540 KB
        ASSERT_TRUE(limit.ok());
        r = runNames(names, MergeOptions{});
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(mergeReasonText(r), QStringLiteral("磁盘空间不足，无法保存合并图片"));
    EXPECT_TRUE(r.failedFile().isEmpty());
    EXPECT_EQ(outFiles(), QStringList{QFileInfo(old).fileName()});
    EXPECT_EQ(readAll(old), "earlier");

    // The same merge without the limit works, so it was the limit that stopped it.
    const MergeResult again = runNames(names, MergeOptions{});
    ASSERT_TRUE(again.ok) << mergeReasonText(again).toStdString();
    EXPECT_GT(QFileInfo(again.output).size(), 100 * 1024);
}

// ---------------------------------------------------------------------------------------
// Memory and size bounds, checked before anything is written

// A PNG header of any size with an empty body: measured, never decoded.
QByteArray pngHeaderOnly(quint32 w, quint32 h, int depth, int colourType, bool interlaced) {
    QByteArray ihdr;
    for (quint32 v : {w, h}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.append(char((v >> s) & 0xFF));
    }
    ihdr.append(char(depth)).append(char(colourType)).append(char(0)).append(char(0)).append(char(interlaced));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00", 4)) +
           pngChunk("IEND", {});
}

// What a header-only interlaced PNG (decoded whole) holds when decoded, by the
// decoders' estimate: libvips delivers its samples as they are stored.
qint64 interlacedPngBytes(QSize size, int bands, int sampleBytes) {
    merging::WholeDecode d;
    d.size = size;
    d.bands = bands;
    d.sampleBytes = sampleBytes;
    return merging::wholeDecodeBytes(d);
}

TEST_F(Merge, PicturesDecodedWholeAreBoundedTogetherAndTheMessageNamesTheSize) {
    // Interlaced, so decoded whole. 16-bit RGBA: 14000 x 14000 needs 1.5 GB alone, 9000 x
    // 9000 648 MB; 8-bit RGB 12000 x 12000 432 MB; 8-bit grey 2000 x 1000 2 MB.
    ASSERT_TRUE(writeBytes(src + "/huge.png", pngHeaderOnly(14000, 14000, 16, 6, true)));
    ASSERT_TRUE(writeBytes(src + "/big.png", pngHeaderOnly(9000, 9000, 16, 6, true)));
    ASSERT_TRUE(writeBytes(src + "/mid.png", pngHeaderOnly(12000, 12000, 8, 2, true)));
    ASSERT_TRUE(writeBytes(src + "/small.png", pngHeaderOnly(2000, 1000, 8, 0, true)));
    const qint64 huge = interlacedPngBytes({14000, 14000}, 4, 2);
    const qint64 big = interlacedPngBytes({9000, 9000}, 4, 2);
    const qint64 mid = interlacedPngBytes({12000, 12000}, 3, 1);
    const qint64 small = interlacedPngBytes({2000, 1000}, 1, 1);
    MergeOptions row;
    row.axis = MergeAxis::Row;
    // A row holds all its pictures at once, a column two neighbours at most (the largest
    // pair wherever it lies); beside them the rest of the run.
    struct Case {
        QStringList names;
        MergeOptions options;
        qint64 held;
    } cases[] = {
        {{"huge.png", "big.png"}, MergeOptions{}, huge + big},
        {{"big.png", "big.png"}, row, big + big},
        {{"big.png", "big.png"}, MergeOptions{}, big + big},
        {{"small.png", "big.png", "huge.png"}, MergeOptions{}, big + huge},
        {{"big.png", "mid.png", "small.png"}, row, big + mid + small},
        {{"small.png", "mid.png", "big.png", "small.png"}, MergeOptions{}, mid + big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(", ").toStdString());
        const qint64 bytes = c.held + kMergeRunReserve;
        ASSERT_GT(bytes, kMergeMemoryBudget) << "each case is over the bound";
        // Megabytes rounded up: "about" never names less than is needed.
        const qint64 mb = (bytes + (1 << 20) - 1) / (1 << 20);
        const MergeResult r = runNames(c.names, c.options);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(mergeReasonText(r), QStringLiteral("合并需要同时解码约 %1 MB 的图片，超过上限 1024 MB").arg(mb));
        EXPECT_TRUE(r.failedFile().isEmpty()) << "no file is to blame";
        EXPECT_TRUE(outFiles().isEmpty());
    }
}

TEST_F(Merge, ACanvasBeyondTheBoundIsRefusedBeforeAnythingIsWritten) {
    put("a.png", solid({10, 15}, Qt::red));
    put("b.png", solid({10, 15}, Qt::green));
    MergeOptions o;
    o.sizing = MergeSizing::Custom;
    o.pixelField = "1000000";
    o.scaling = MergeScaling::Result;
    const MergeResult r = runNames({"a.png", "b.png"}, o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(mergeReasonText(r), QStringLiteral("合并后的图片有 1000000 × 3000000 像素，超过上限 40 亿像素"));
    EXPECT_TRUE(outFiles().isEmpty());
}

// The bound itself: a canvas of exactly kMaxCanvasPixels is made, one row more is not.
// The pictures are headers of streamed PNGs (no memory bound applies) without data, so an
// accepted run gets past the canvas and fails reading the first picture's pixels.
TEST_F(Merge, ACanvasOfExactlyTheBoundIsAcceptedAndOneRowMoreIsNot) {
    ASSERT_EQ(qint64(100000) * 40000, kMaxCanvasPixels);
    ASSERT_TRUE(writeBytes(src + "/a.png", pngHeaderOnly(100000, 20000, 8, 2, false)));
    ASSERT_TRUE(writeBytes(src + "/b.png", pngHeaderOnly(100000, 20000, 8, 2, false)));
    ASSERT_TRUE(writeBytes(src + "/c.png", pngHeaderOnly(100000, 20001, 8, 2, false)));
    ASSERT_TRUE(writeBytes(src + "/d.png", pngHeaderOnly(20000, 100000, 8, 2, false)));
    ASSERT_TRUE(writeBytes(src + "/e.png", pngHeaderOnly(20001, 100000, 8, 2, false)));
    MergeOptions row;
    row.axis = MergeAxis::Row;
    const struct {
        QStringList names;
        MergeOptions options;
        const char* canvas;  // the refused canvas, or nothing: accepted
    } cases[] = {
        {{"a.png", "b.png"}, MergeOptions{}, nullptr},
        {{"a.png", "c.png"}, MergeOptions{}, "100000 × 40001"},
        {{"d.png", "d.png"}, row, nullptr},
        {{"d.png", "e.png"}, row, "40001 × 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.join(", ").toStdString());
        const MergeResult r = runNames(c.names, c.options);
        EXPECT_FALSE(r.ok);
        if (c.canvas) {
            EXPECT_EQ(mergeReasonText(r), QStringLiteral("合并后的图片有 %1 像素，超过上限 40 亿像素").arg(QString::fromUtf8(c.canvas)));
            EXPECT_TRUE(r.failedFile().isEmpty());
        } else {
            const QString first = src + "/" + c.names.first();
            EXPECT_EQ(mergeReasonText(r), QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(first)));
            EXPECT_EQ(r.failedFile(), first);
        }
        EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(' ').toStdString();
    }
}

// ---------------------------------------------------------------------------------------
// Samples and orientation

TEST_F(Merge, FloatSamplesByTheirRangeAndTransparencyOverBlack) {
    applyToolSettings();
    // A float grey TIFF of 0.5 (samples run from 0 to 1).
    const vips::VImage grey = (vips::VImage::black(4, 4) + 0.5).cast(VIPS_FORMAT_FLOAT);
    grey.tiffsave(QFile::encodeName(src + "/grey.tif").constData());
    // Transparent red, and white at half opacity.
    QImage clear(4, 4, QImage::Format_ARGB32);
    clear.fill(QColor(255, 0, 0, 0));
    for (int x = 0; x < 4; ++x) clear.setPixelColor(x, 3, QColor(255, 255, 255, 128));
    put("clear.png", clear);
    const MergeResult r = runNames({"grey.tif", "clear.png"}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(4, 8));
    EXPECT_NEAR(img.pixelColor(1, 1).red(), 128, 1);
    EXPECT_EQ(img.pixelColor(1, 1).red(), img.pixelColor(1, 1).blue());
    EXPECT_EQ(img.pixelColor(1, 5), QColor(0, 0, 0));
    EXPECT_NEAR(img.pixelColor(1, 7).green(), 128, 1);
}

// The picture as a viewer shows it (upright) is 32 x 16, red in an 8 x 8 corner at its top
// left, blue elsewhere. Stored for each orientation so that the tag turns it upright.
vips::VImage storedFor(int orientation) {
    const vips::VImage blue = vips::VImage::black(32, 16).new_from_image({40, 60, 220});
    vips::VImage upright = blue.insert(blue.new_from_image({220, 30, 30}).crop(0, 0, 8, 8), 0, 0);
    upright = upright.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    switch (orientation) {
        case 2: return upright.fliphor();
        case 3: return upright.rot180();
        case 4: return upright.flipver();
        case 5: return upright.rot90().fliphor();   // transpose
        case 6: return upright.rot270();
        case 7: return upright.rot90().flipver();   // transverse
        case 8: return upright.rot90();
        default: return upright;
    }
}

TEST_F(Merge, EveryOrientationTagIsAppliedAndTheCornerLandsTopLeft) {
    applyToolSettings();
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        vips::VImage stored = storedFor(o).copy();
        stored.set(VIPS_META_ORIENTATION, o);
        const QString path = src + QStringLiteral("/o%1.jpg").arg(o);
        stored.jpegsave(QFile::encodeName(path).constData(), vips::VImage::option()->set("Q", 100));
        put("under.png", solid({32, 4}, Qt::green));
        const MergeResult r = run(MergeSource{QString(), {path, src + "/under.png"}}, MergeOptions{});
        ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
        const QImage img(r.output);
        ASSERT_EQ(img.size(), QSize(32, 20)) << "the upright size is placed";
        EXPECT_GT(img.pixelColor(3, 3).red(), 180);
        EXPECT_LT(img.pixelColor(3, 3).blue(), 90);
        for (QPoint p : {QPoint(28, 3), QPoint(3, 12), QPoint(28, 12)}) {
            EXPECT_GT(img.pixelColor(p).blue(), 180) << p.x() << "," << p.y();
        }
        EXPECT_GT(img.pixelColor(16, 18).green(), 180);
        QFile::remove(r.output);
    }
}

TEST_F(Merge, ATurnedPhotoTakesItsUprightSizeInTheColumn) {
    applyToolSettings();
    vips::VImage photo = vips::VImage::black(4000, 3000).new_from_image({90, 90, 90}).cast(VIPS_FORMAT_UCHAR).copy();
    photo.set(VIPS_META_ORIENTATION, 6);
    photo.jpegsave(QFile::encodeName(src + "/1.jpg").constData());
    put("2.png", solid({3000, 1500}, Qt::green));
    const MergeResult r = runNames({"1.jpg", "2.png"}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    EXPECT_EQ(r.canvas, QSize(3000, 5500));
    const QImage img(r.output);
    EXPECT_EQ(img.size(), QSize(3000, 5500));
    EXPECT_NEAR(img.pixelColor(2999, 3999).red(), 90, 3);
    EXPECT_EQ(img.pixelColor(10, 4001), QColor(Qt::green));
}

// A picture upside down (orientation 3) or flipped top to bottom (4) is turned from its
// last stored row first: it is read with random access. Every row of the result is
// checked. A reader of sequential access fails on such a picture at its second strip,
// or (its cache grown to the first request) yields it right: at 20001 rows, no whole
// number of libvips' strips, it failed every time it was tried.
TEST_F(Merge, ATallPictureUpsideDownIsReadWholeAndLandsRowForRow) {
    applyToolSettings();
    // Upright, the pixel at (x, y) encodes both: red and green the row, blue the column.
    const QSize size(200, 20001);
    const auto expected = [](int x, int y) { return QColor(y & 0xFF, y >> 8, x); };
    QImage upright(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(upright.scanLine(y));
        for (int x = 0; x < size.width(); ++x) line[x] = expected(x, y).rgb();
    }
    const struct {
        int orientation;
        QImage stored;
    } cases[] = {
        {3, upright.mirrored(true, true)},
        {4, upright.mirrored(false, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const QString path = src + QStringLiteral("/tall%1.png").arg(c.orientation);
        ASSERT_TRUE(glimora::test::writeWithOrientation(path, c.stored, c.orientation));
        const QString under = put("under.png", solid({200, 4}, Qt::white));
        const MergeResult r = run(MergeSource{QString(), {path, under}}, MergeOptions{});
        EXPECT_TRUE(r.ok) << mergeReasonText(r).toStdString();
        const QImage img = QImage(r.output).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(img.size(), QSize(200, size.height() + 4));
        if (img.size() != QSize(200, size.height() + 4)) continue;
        int wrongRows = 0;
        for (int y = 0; y < size.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x : {0, 1, 100, 199}) {
                if (QColor(line[x]) != expected(x, y)) {
                    if (++wrongRows <= 3) ADD_FAILURE() << "row " << y << ", column " << x;
                    break;
                }
            }
        }
        EXPECT_EQ(wrongRows, 0);
        EXPECT_EQ(img.pixelColor(100, size.height() + 2), QColor(Qt::white));
        QFile::remove(r.output);
    }
}

TEST_F(Merge, WebpHeifAndJxlMergeLikeAnyOtherPicture) {
    applyToolSettings();
    const vips::VImage red = vips::VImage::black(20, 10).new_from_image({220, 30, 30}).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    QStringList paths;
    if (vips_type_find("VipsOperation", "webpsave") != 0) {
        red.webpsave(QFile::encodeName(src + "/a.webp").constData(), vips::VImage::option()->set("lossless", true));
        paths << src + "/a.webp";
    }
    if (vips_type_find("VipsOperation", "heifsave") != 0) {
        try {
            red.heifsave(QFile::encodeName(src + "/b.avif").constData(),
                         vips::VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1));
            paths << src + "/b.avif";
        } catch (const vips::VError&) {
            vips_error_clear();  // a libheif without an AV1 encoder
        }
    }
    if (vips_type_find("VipsOperation", "jxlsave") != 0) {
        red.jxlsave(QFile::encodeName(src + "/b2.jxl").constData(), vips::VImage::option()->set("lossless", true));
        paths << src + "/b2.jxl";
    }
    if (paths.isEmpty()) GTEST_SKIP() << "libvips has no WebP, HEIF or JPEG XL writer here";
    paths << put("c.png", solid({20, 10}, Qt::green));
    const MergeResult r = run(MergeSource{QString(), paths}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    const QImage img(r.output);
    ASSERT_EQ(img.size(), QSize(20, 10 * int(paths.size())));
    for (int i = 0; i + 1 < paths.size(); ++i) EXPECT_GT(img.pixelColor(10, 10 * i + 5).red(), 180) << i;
}

// ---------------------------------------------------------------------------------------
// The memory a picture decoded whole holds, by its decoder

TEST(MergeWholeDecode, WhatEachDecoderHolds) {
    using merging::WholeDecode;
    using merging::WholeDecoder;
    struct Case {
        const char* what;
        WholeDecode decode;
        qint64 bytes;
    };
    const qint64 mp14 = qint64(14000) * 14000, mp11 = qint64(11000) * 11000, mp12 = qint64(12000) * 12000;
    const Case cases[] = {
        // libwebp's 32-bit buffer and libvips' RGBA frame, whatever the bands.
        {"WebP, RGB", {WholeDecoder::Webp, {14000, 14000}, 3, 1, {}}, mp14 * 8},
        {"WebP, RGBA", {WholeDecoder::Webp, {13000, 13000}, 4, 1, {}}, qint64(13000) * 13000 * 8},
        // Coefficients of 16 bits for every sample, then the decoded picture.
        {"progressive CMYK JPEG", {WholeDecoder::ProgressiveJpeg, {11000, 11000}, 4, 1, "4:4:4:4"}, mp11 * (8 + 4)},
        {"progressive JPEG 4:2:0", {WholeDecoder::ProgressiveJpeg, {12000, 12000}, 3, 1, "4:2:0"}, mp12 * (3 + 3)},
        {"progressive JPEG 4:2:2", {WholeDecoder::ProgressiveJpeg, {12000, 12000}, 3, 1, "4:2:2"}, mp12 * (4 + 3)},
        {"progressive grey JPEG", {WholeDecoder::ProgressiveJpeg, {12000, 12000}, 1, 1, {}}, mp12 * (2 + 1)},
        // Other decoders hold the decoded pixels.
        {"interlaced 16-bit RGBA PNG", {WholeDecoder::Plain, {9000, 9000}, 4, 2, {}}, qint64(9000) * 9000 * 8},
    };
    for (const Case& c : cases) EXPECT_EQ(merging::wholeDecodeBytes(c.decode), c.bytes) << c.what;
}

// ---------------------------------------------------------------------------------------
// Damaged pictures: judged as the wall judges them, each failure logged with its own fault

// A valid baseline JPEG whose compressed data has 4000 random bytes in its middle; the
// markers before and after (SOI, tables, SOS, EOI) are kept.
QByteArray damagedJpeg(quint32 seed) {
    QImage img(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb((x * 3 + y) & 255, (y * 5) & 255, (x * y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "JPEG", 95)) return {};
    const qsizetype sos = bytes.indexOf("\xff\xda");
    if (sos < 0) return {};
    const int headerLength = (quint8(bytes[sos + 2]) << 8) | quint8(bytes[sos + 3]);
    const qsizetype from = sos + 2 + headerLength + 2000;
    if (from + 4000 > bytes.size() - 2) return {};
    QRandomGenerator rng(seed);
    for (qsizetype i = from; i < from + 4000; ++i) bytes[i] = char(rng.bounded(256));
    return bytes;
}

TEST_F(Merge, DamagedJpegIsRefusedAsTheWallRefusesIt) {
    const QByteArray damaged = damagedJpeg(1);
    ASSERT_FALSE(damaged.isEmpty());
    ASSERT_TRUE(writeBytes(src + "/2.jpg", damaged));
    put("1.png", solid({400, 300}, Qt::red));
    // The wall's decoders refuse it.
    const QString bad = src + "/2.jpg";
    EXPECT_FALSE(decodePicture(bad));
    EXPECT_FALSE(decodeThumbnail(bad, [](QSize) { return QSize(100, 75); }));

    for (const MergeAxis axis : {MergeAxis::Column, MergeAxis::Row}) {
        MergeOptions o;
        o.axis = axis;
        const MergeResult r = runNames({"1.png", "2.jpg"}, o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failedFile(), bad);
        EXPECT_EQ(mergeReasonText(r), QStringLiteral("无法读取图片：") + bad);
        EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(' ').toStdString();
    }
}

// The other way round: a JPEG the wall shows, with only a warning of its decoder (bytes
// too many before its end marker, as some cameras write), is merged too.
TEST_F(Merge, AJpegTheWallShowsIsMerged) {
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(solid({400, 300}, Qt::blue).save(&buffer, "JPEG", 90));
    }
    ASSERT_TRUE(jpeg.endsWith("\xff\xd9"));
    jpeg.insert(jpeg.size() - 2, QByteArray("\x00\x00\x00", 3));
    ASSERT_TRUE(writeBytes(src + "/2.jpg", jpeg));
    put("1.png", solid({400, 300}, Qt::red));
    ASSERT_TRUE(decodePicture(src + "/2.jpg")) << "the wall shows it";
    for (const MergeAxis axis : {MergeAxis::Column, MergeAxis::Row}) {
        MergeOptions o;
        o.axis = axis;
        const MergeResult r = runNames({"1.png", "2.jpg"}, o);
        ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
        const QImage out(r.output);
        const QPoint inBlue = axis == MergeAxis::Column ? QPoint(200, 450) : QPoint(600, 150);
        EXPECT_LT(qRed(out.pixel(inBlue)), 40);
        EXPECT_GT(qBlue(out.pixel(inBlue)), 200);
    }
}

// Log lines of lcGlimora, collected while alive.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        std::lock_guard<std::mutex> lock(mutex());
        current() = nullptr;
    }
    QStringList take() {
        std::lock_guard<std::mutex> lock(mutex());
        return std::exchange(lines_, {});
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static LogCapture*& current() {
        static LogCapture* c = nullptr;
        return c;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard<std::mutex> lock(mutex());
        if (current()) current()->lines_ << text;
    }
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

TEST_F(Merge, EachFailureLogsOnlyItsOwnFault) {
    applyToolSettings();
    // A striped TIFF cut inside its pixel data: libtiff's read error.
    const vips::VImage grad = (vips::VImage::xyz(300, 300).extract_band(0) * 0.8).cast(VIPS_FORMAT_UCHAR);
    const QString tif = src + "/2.tif";
    grad.bandjoin({grad, grad}).tiffsave(QFile::encodeName(tif).constData());
    QByteArray cut = readAll(tif);
    cut.truncate(cut.size() / 2);
    ASSERT_TRUE(writeBytes(tif, cut));
    // The damaged JPEG: libjpeg's complaint about its data.
    ASSERT_TRUE(writeBytes(src + "/3.jpg", damagedJpeg(1)));
    put("1.png", solid({300, 300}, Qt::red));
    // A PNG whose data stream is cut: libpng's error.
    put("4.png", noise({300, 300}, 4));
    QByteArray png = readAll(src + "/4.png");
    png.truncate(png.size() / 2);
    ASSERT_TRUE(writeBytes(src + "/4.png", png));

    // Each picture's fault, by the words of its decoder.
    struct Case {
        const char* name;
        QString own;                // found in the picture's lines
        QStringList others;         // the other pictures' words, never found there
    };
    const Case cases[] = {
        {"2.tif", "TIFF", {"the wall refuses it", "vipspng"}},
        {"3.jpg", "the wall refuses it", {"TIFF", "vipspng"}},
        {"4.png", "vipspng", {"TIFF", "the wall refuses it"}},
        {"2.tif", "TIFF", {"the wall refuses it", "vipspng"}},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MergeResult r = runNames({"1.png", c.name}, MergeOptions{});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failedFile(), src + "/" + c.name);
        const QString lines = log.take().join('\n');
        EXPECT_TRUE(lines.contains(c.own, Qt::CaseInsensitive)) << lines.toStdString();
        for (const QString& other : c.others)
            EXPECT_FALSE(lines.contains(other, Qt::CaseInsensitive)) << other.toStdString() << " in " << lines.toStdString();
    }
    // Nothing is left behind for the next failure.
    EXPECT_EQ(takeVipsError(), QString());
}

// ---------------------------------------------------------------------------------------
// Peak memory of a merge with a WebP decoded whole, run in a child of this program: either
// the merge stays within kMergeMemoryBudget or it is refused before decoding.

const char* const kMergeChildDir = "GLIMORA_MERGE_CHILD_DIR";
const char* const kMergeChildSide = "GLIMORA_MERGE_CHILD_SIDE";

// Peak resident memory (kB) of a child running `test` in `dir`; -1 when it failed. The
// child's peak counts the memory this process holds when it starts the child, so
// pictures are made in a child too.
long mergeChildPeakKb(const char* test, const QString& dir, int side = 0) {
    QByteArray exe = QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    QByteArray filter = QByteArray("--gtest_filter=MergeChild.") + test;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e) env << QByteArray(*e);
    env << QByteArray(kMergeChildDir) + '=' + QFile::encodeName(dir);
    env << QByteArray(kMergeChildSide) + '=' + QByteArray::number(side);
    QList<char*> envp;
    for (QByteArray& e : env) envp << e.data();
    envp << nullptr;
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// A lossless WebP of one colour, side × side (a few kilobytes, decoded whole into 8 bytes
// a pixel), and a small PNG.
TEST(MergeChild, MakesThePictures) {
    const QString dir = qEnvironmentVariable(kMergeChildDir);
    const int side = qEnvironmentVariableIntValue(kMergeChildSide);
    if (dir.isEmpty() || side <= 0) GTEST_SKIP() << "runs only as the child of MergeMemory";
    applyToolSettings();
    (vips::VImage::black(side, side, vips::VImage::option()->set("bands", 3)) + 120)
        .cast(VIPS_FORMAT_UCHAR)
        .webpsave(QFile::encodeName(dir + "/src/1.webp").constData(),
                  vips::VImage::option()->set("lossless", true)->set("effort", 0));
    ASSERT_TRUE(solid({200, 100}, Qt::green).save(dir + "/src/2.png"));
}

TEST(MergeChild, MergesTheFolder) {
    const QString dir = qEnvironmentVariable(kMergeChildDir);
    if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of MergeMemory";
    applyToolSettings();
    QRandomGenerator rng(1);
    const MergeResult r = mergePictures(MergeSource{dir + "/src", folderPictures(dir + "/src")},
                                        MergeOptions{}, dir + "/out", rng, [] { return QDateTime::currentDateTime(); });
    // The parent reads the outcome from the file: merged, or refused for its memory.
    const QByteArray outcome = r.ok ? "merged"
                               : mergeReasonText(r).startsWith(QStringLiteral("合并需要同时解码约")) ? "refused"
                                                                                       : mergeReasonText(r).toUtf8();
    ASSERT_TRUE(writeBytes(dir + "/outcome", outcome));
}

TEST(MergeMemory, WebpDecodedWholeStaysWithinTheBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: peak memory says nothing here";
#endif
    // 12000 x 12000 peaked at 1.15 GB when counted at 3 bytes a pixel; 10800 x 10800 is
    // about the largest that fits.
    struct Case {
        int side;
        const char* outcome;
    } cases[] = {{12000, "refused"}, {10800, "merged"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        TempWorkDir wd;
        ASSERT_TRUE(wd.mkpath("src"));
        ASSERT_TRUE(wd.mkpath("out"));
        ASSERT_GT(mergeChildPeakKb("MakesThePictures", wd.path(), c.side), 0);
        const long peakKb = mergeChildPeakKb("MergesTheFolder", wd.path());
        ASSERT_GT(peakKb, 0);
        EXPECT_EQ(readAll(wd.file("outcome")), QByteArray(c.outcome));
        EXPECT_LT(peakKb, kMergeMemoryBudget / 1024) << "peak " << peakKb / 1024 << " MB";
    }
}

}  // namespace

// Each picture lands in sRGB from its own colours (an ICC profile in a JPEG or a PNG, a
// grey profile), an untagged one as it is, and the merged file says it is sRGB.
TEST_F(Merge, TaggedPicturesAreConvertedToSrgbAndTheFileSaysSo) {
    const QString colord = QStringLiteral("/usr/share/color/icc/colord/");
    QFile prophotoFile(colord + "ProPhotoRGB.icc"), swappedFile(colord + "SwappedRedAndGreen.icc");
    if (!prophotoFile.open(QIODevice::ReadOnly) || !swappedFile.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "colord-data is missing";
    const QByteArray prophoto = prophotoFile.readAll();
    const QByteArray swapped = swappedFile.readAll();

    QImage skin(8, 4, QImage::Format_RGB888);
    skin.fill(QColor(150, 100, 80));
    skin.setColorSpace(QColorSpace::fromIccProfile(prophoto));
    ASSERT_TRUE(skin.save(src + "/1.jpg", "JPEG", 100));
    QImage red(8, 4, QImage::Format_RGB888);
    red.fill(QColor(255, 0, 0));
    red.setColorSpace(QColorSpace::fromIccProfile(swapped));
    ASSERT_TRUE(red.save(src + "/2.png", "PNG"));
    QImage plain(8, 4, QImage::Format_RGB888);
    plain.fill(QColor(150, 100, 80));
    ASSERT_TRUE(plain.save(src + "/3.png", "PNG"));

    const MergeResult r = runNames({"1.jpg", "2.png", "3.png"}, MergeOptions{});
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    QFile out(r.output);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    const qsizetype idat = bytes.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    EXPECT_GT(bytes.left(idat).indexOf("sRGB"), 0) << "the sRGB chunk comes before the pixels";
    EXPECT_EQ(bytes.indexOf("iCCP"), -1);

    const QImage img = QImage::fromData(bytes, "PNG");
    ASSERT_EQ(img.size(), QSize(8, 12));
    const struct {
        int y;
        QColor c;
        int tolerance;
    } want[] = {{1, QColor(0xcd, 0x69, 0x5e), 3}, {5, QColor(0, 255, 0), 2}, {9, QColor(150, 100, 80), 0}};
    for (const auto& w : want) {
        const QColor got = img.pixelColor(3, w.y);
        EXPECT_NEAR(got.red(), w.c.red(), w.tolerance) << w.y;
        EXPECT_NEAR(got.green(), w.c.green(), w.tolerance) << w.y;
        EXPECT_NEAR(got.blue(), w.c.blue(), w.tolerance) << w.y;
    }
}
