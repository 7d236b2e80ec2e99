// The resource images in gmimg next to the test program: every file of the table is
// there, decodes with Qt in its own format at the size of the widget that shows it,
// and the option faces can be told apart.
#include "base/resourcetable.h"
#include "support/coreapp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Test programs find gmimg beside themselves, like the program does.
[[maybe_unused]] const auto* const kEnvironment = glimora::test::useCoreApplication();

QString folder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/gmimg");
}

QString toQString(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QImage load(const QString& name)
{
    QImageReader reader(folder() + '/' + name);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

int luminance(QRgb c)
{
    return qGray(c);
}

// Mean luminance of the opaque pixels.
double meanLuminance(const QImage& img)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128) {
                sum += luminance(img.pixel(x, y));
                ++n;
            }
    return n ? sum / n : 255;
}

TEST(ResourceImages, EveryFileDecodesInItsFormatAtTheSizeOfTheTable)
{
    ASSERT_TRUE(QDir(folder()).exists()) << qPrintable(folder());
    for (const gmimg::ResourceFile& entry : gmimg::kResourceFiles) {
        const QString name = toQString(entry.name);
        SCOPED_TRACE(name.toStdString());
        QImageReader reader(folder() + '/' + name);
        // a GIF must be a real GIF, an icon a real icon: Qt picks the format by content
        EXPECT_EQ(reader.format(), QFileInfo(name).suffix().toLatin1());
        const QImage img = reader.read();
        ASSERT_FALSE(img.isNull()) << qPrintable(reader.errorString());
        EXPECT_EQ(img.size(), QSize(entry.width, entry.height));
    }
}

TEST(ResourceImages, FolderHoldsExactlyTheFilesOfTheTable)
{
    QSet<QString> listed;
    for (const gmimg::ResourceFile& entry : gmimg::kResourceFiles) {
        const QString name = toQString(entry.name);
        EXPECT_FALSE(listed.contains(name)) << "listed twice: " << qPrintable(name);
        listed.insert(name);
    }
    const QStringList present = QDir(folder()).entryList(QDir::Files);
    EXPECT_EQ(QSet<QString>(present.begin(), present.end()), listed);
}

// Sizes fixed by the windows' layout: a picture that is the whole face of its widget
// must fill it exactly.
TEST(ResourceImages, PicturesThatFillTheirWidgetHaveItsSize)
{
    const std::map<QString, QSize> fixed = {
        {"ad1.gif", {265, 125}},     {"ad2.gif", {265, 125}},    {"ad3.gif", {265, 125}},
        {"hib0.gif", {394, 410}},    {"conf_bg.gif", {390, 410}}, {"conf_nbg.gif", {360, 360}},
        {"conf_bt.gif", {78, 25}},   {"hicolse.gif", {32, 32}},  {"ml.png", {90, 90}},
        {"hipdf.png", {90, 57}},     {"openfile.png", {90, 90}}, {"addimg.png", {90, 60}},
        {"bbb.png", {30, 30}},       {"biao0.png", {30, 30}},    {"m3.png", {30, 30}},
        {"ok_m5.png", {30, 30}},     {"b04.png", {30, 30}},      {"ok_b01.png", {30, 30}},
        {"o2.png", {30, 30}},        {"ok_o3.png", {30, 30}},    {"ssc0.png", {20, 20}},
        {"ssc1.png", {20, 20}},
    };
    for (const auto& [name, size] : fixed) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(QImageReader(folder() + '/' + name).size(), size);
    }
}

// Icons that stand left of a text in a button leave room for that text.
TEST(ResourceImages, IconsBesideTextLeaveRoomForIt)
{
    struct Case {
        const char* name;
        QSize button;
        int textWidth;  // the button's text at the interface font, roughly
    };
    const Case cases[] = {
        {"hicon.png", {88, 30}, 4 * 13},     // "浏览设置"
        {"gmico.png", {362, 50}, 16 * 13},   // " 进入Glimora，右键调出菜单"
        {"openicon.png", {60, 28}, 2 * 13},  // "打开"
        {"set.png", {149, 28}, 80},          // part of a folder path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize icon = QImageReader(folder() + '/' + c.name).size();
        ASSERT_TRUE(icon.isValid());
        EXPECT_LE(icon.height(), c.button.height() - 4);
        EXPECT_LE(icon.width() + c.textWidth + 6, c.button.width());
        EXPECT_GE(icon.width(), 16);
    }
}

TEST(ResourceImages, BackgroundsCarryThePanelColours)
{
    // also catches a GIF whose colours were scrambled by the encoder
    struct Case {
        const char* name;
        QPoint at;
        QRgb colour;
    };
    const Case cases[] = {
        {"hib0.gif", {200, 200}, qRgb(0xf3, 0xf3, 0xf3)},
        {"hib0.gif", {393, 200}, qRgb(0xe5, 0xe5, 0xe5)},  // frame line
        {"conf_bg.gif", {7, 200}, qRgb(0xf3, 0xf3, 0xf3)},
        {"conf_nbg.gif", {180, 180}, qRgb(0xff, 0xff, 0xff)},
        {"conf_bt.gif", {39, 15}, qRgb(0xff, 0xff, 0xff)},
        {"hicolse.gif", {1, 1}, qRgb(0xf3, 0xf3, 0xf3)},  // blends with the button's hibg
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage img = load(c.name);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.pixel(c.at), c.colour);
    }
    // every window background and banner is opaque
    for (const char* name : {"hib0.gif", "conf_bg.gif", "conf_nbg.gif", "conf_bt.gif",
                             "ad1.gif", "ad2.gif", "ad3.gif"}) {
        SCOPED_TRACE(name);
        const QImage img = load(name);
        bool opaque = true;
        for (int y = 0; y < img.height() && opaque; ++y)
            for (int x = 0; x < img.width() && opaque; ++x)
                opaque = qAlpha(img.pixel(x, y)) == 255;
        EXPECT_TRUE(opaque);
    }
}

TEST(ResourceImages, BlankImageIsFullyTransparent)
{
    const QImage img = load("k.png");
    ASSERT_FALSE(img.isNull());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            EXPECT_EQ(qAlpha(img.pixel(x, y)), 0);
}

TEST(ResourceImages, BannersAreThreeDifferentPictures)
{
    const QImage a = load("ad1.gif"), b = load("ad2.gif"), c = load("ad3.gif");
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);
}

TEST(ResourceImages, SelectedFacesAreMarkedlyDarkerThanTheirOwnFace)
{
    for (const char* base : {"b01", "b02", "b03", "b04", "m1", "m2", "m3", "m4", "m5", "o1",
                             "o2", "o3"}) {
        SCOPED_TRACE(base);
        const QImage plain = load(QStringLiteral("%1.png").arg(base));
        const QImage chosen = load(QStringLiteral("ok_%1.png").arg(base));
        ASSERT_FALSE(plain.isNull());
        ASSERT_FALSE(chosen.isNull());
        EXPECT_GT(meanLuminance(plain) - meanLuminance(chosen), 60);
    }
}

// Runs of glyph pixels along the middle row, inside the face's rounded frame.
int barsAcrossMiddle(const QImage& img, bool selected)
{
    int runs = 0;
    bool inside = false;
    const int y = img.height() / 2;
    for (int x = 2; x < img.width() - 2; ++x) {
        const int l = luminance(img.pixel(x, y));
        const bool ink = selected ? l > 200 : l < 200;
        if (ink && !inside)
            ++runs;
        inside = ink;
    }
    return runs;
}

TEST(ResourceImages, ColumnFacesShowAsManyBarsAsColumns)
{
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(barsAcrossMiddle(load(QStringLiteral("m%1.png").arg(n)), false), n);
        EXPECT_EQ(barsAcrossMiddle(load(QStringLiteral("ok_m%1.png").arg(n)), true), n);
    }
}

TEST(ResourceImages, BorderFacesGrowTheirFrameStepByStep)
{
    // pixels in the frame colour inside the framed square: each step of the border
    // width adds at least a whole ring of them, and width 0 has none
    for (const char* prefix : {"", "ok_"}) {
        SCOPED_TRACE(prefix);
        QImage faces[4];
        for (int w = 0; w < 4; ++w) {
            faces[w] = load(QStringLiteral("%1b0%2.png").arg(prefix).arg(w + 1));
            ASSERT_FALSE(faces[w].isNull());
        }
        const QRgb frame = faces[3].pixel(6, 15);  // left edge of the widest frame
        int last = 0;
        for (int w = 0; w < 4; ++w) {
            int n = 0;
            for (int y = 6; y < 24; ++y)
                for (int x = 6; x < 24; ++x)
                    n += faces[w].pixel(x, y) == frame;
            if (w == 0)
                EXPECT_EQ(n, 0);
            else
                EXPECT_GE(n, last + 40) << "border width " << w;
            last = n;
        }
    }
}

TEST(ResourceImages, WindowIconHoldsEverySize)
{
    QImageReader reader(folder() + QStringLiteral("/gmico.ico"));
    ASSERT_EQ(reader.imageCount(), int(gmimg::kIconSizes.size()));
    QSet<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage img = reader.read();
        ASSERT_FALSE(img.isNull()) << "entry " << i;
        EXPECT_EQ(img.width(), img.height());
        // a drawn icon, not an empty square
        EXPECT_GT(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 200);
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        sizes.insert(img.width());
    }
    EXPECT_EQ(sizes, QSet<int>(gmimg::kIconSizes.begin(), gmimg::kIconSizes.end()));
}

}  // namespace
