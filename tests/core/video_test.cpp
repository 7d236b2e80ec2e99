// Videos and motion photos without a display: a video's tile (its first key frame,
// upright by the stream's rotation, at the size rules of its displayed size), damaged
// and cut videos, the bounds of time and memory, and finding the video of a motion photo.
#include "library/imagelist.h"
#include "library/picture.h"
#include "library/thumbcache.h"
#include "library/video.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace glimora;
using glimora::test::markedCorner;
using glimora::test::TempWorkDir;
using glimora::test::VideoSpec;
using glimora::test::writeVideo;

namespace {

#define REQUIRE_FFMPEG() \
    if (!glimora::test::haveFfmpeg()) GTEST_SKIP() << "ffmpeg (a test package) makes the video fixtures"

std::optional<QImage> tile(const QString& path, int width, QString* error = nullptr) {
    return decodeThumbnail(path, [width](QSize s) { return sf(s, width); }, nullptr, error);
}

}  // namespace

// Every container the wall lists gives its first frame as the tile, upright by the
// rotation the stream carries, at the size rule of its displayed size.
TEST(VideoTile, ContainersAndRotations) {
    REQUIRE_FFMPEG();
    struct Case {
        const char* name;
        int rotate;  // as ffmpeg 5.1 writes it: 90 is a quarter turn counter-clockwise
        QSize upright;
        const char* corner;
    };
    const Case cases[] = {
        {"plain.mp4", 0, {128, 64}, "top-left"},
        {"left.mp4", 90, {64, 128}, "bottom-left"},
        {"half.mp4", 180, {128, 64}, "bottom-right"},
        {"right.mp4", 270, {64, 128}, "top-right"},
        {"right.mov", 270, {64, 128}, "top-right"},
        {"phone.m4v", 0, {128, 64}, "top-left"},
        {"clip.3gp", 0, {128, 64}, "top-left"},
        {"clip.mkv", 0, {128, 64}, "top-left"},
        {"clip.webm", 0, {128, 64}, "top-left"},
        {"clip.avi", 0, {128, 64}, "top-left"},
    };
    TempWorkDir wd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = wd.file(QString::fromLatin1(c.name));
        VideoSpec spec;
        spec.rotate = c.rotate;
        spec.sound = c.rotate == 0;  // a sound stream beside the picture changes nothing
        ASSERT_TRUE(writeVideo(path, spec));
        QString error;
        const std::optional<PictureInfo> info = readPictureInfo(path, &error);
        ASSERT_TRUE(info) << error.toStdString();
        EXPECT_EQ(info->size, c.upright);
        EXPECT_EQ(info->format, QByteArray("video"));
        // A column 48 pixels wide: the size rule of pictures, on the upright size.
        const std::optional<QImage> small = tile(path, 48, &error);
        ASSERT_TRUE(small) << error.toStdString();
        EXPECT_EQ(small->size(), sf(c.upright, 48));
        EXPECT_EQ(markedCorner(*small).toStdString(), c.corner);
        // The whole frame, as a viewer asks for it.
        const std::optional<QImage> whole = decodePicture(path, &error);
        ASSERT_TRUE(whole) << error.toStdString();
        EXPECT_EQ(whole->size(), c.upright);
        EXPECT_EQ(markedCorner(*whole).toStdString(), c.corner);
        EXPECT_TRUE(canDecodeVideo(path, &error)) << error.toStdString();
    }
}

// A damaged or cut video gives no tile and a reason, as a broken picture does; nothing
// hangs, and nothing is taken for a video that is none.
TEST(VideoTile, DamagedAndCutVideosGiveNoTile) {
    REQUIRE_FFMPEG();
    TempWorkDir wd;
    const QString good = wd.file("good.mp4");
    VideoSpec spec;
    spec.seconds = 2;
    ASSERT_TRUE(writeVideo(good, spec));
    const QByteArray bytes = glimora::test::readAll(good);
    // ffmpeg writes the index ("moov") after the data: the first half has no index.
    ASSERT_GT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
    const qsizetype mdat = bytes.indexOf("mdat");
    struct Case {
        const char* name;
        QByteArray content;
    };
    QByteArray noFrames = bytes;  // the index kept, every frame's data zeroed
    for (qsizetype i = mdat + 4; i < bytes.indexOf("moov") - 4; ++i) noFrames[i] = 0;
    const Case cases[] = {
        {"cut.mp4", bytes.left(bytes.size() / 2)},
        {"headonly.mp4", bytes.left(mdat + 16)},
        {"empty.mov", QByteArray()},
        {"text.mkv", QByteArray("not a video at all")},
        {"noframes.mp4", noFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = wd.file(QString::fromLatin1(c.name));
        ASSERT_TRUE(glimora::test::writeBytes(path, c.content));
        QString error;
        EXPECT_FALSE(tile(path, 64, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(canDecodeVideo(wd.file("text.mkv")));
}

// The size guard reads the header's size before any frame: a video that claims more
// pixels than a picture may have is refused like such a picture.
TEST(VideoTile, HeadersClaimingTooManyPixelsAreRefused) {
    REQUIRE_FFMPEG();
    TempWorkDir wd;
    const QString path = wd.file("huge.mkv");
    VideoSpec spec;
    spec.stored = QSize(256, 256);
    ASSERT_TRUE(writeVideo(path, spec));
    ASSERT_TRUE(readPictureInfo(path));
    // Matroska's PixelWidth and PixelHeight (256 in two bytes each) made 65535.
    QByteArray bytes = glimora::test::readAll(path);
    for (const char* element : {"\xB0\x82\x01\x00", "\xBA\x82\x01\x00"}) {
        const qsizetype at = bytes.indexOf(QByteArray(element, 4));
        ASSERT_GT(at, 0);
        bytes[at + 2] = char(0xFF);
        bytes[at + 3] = char(0xFF);
    }
    ASSERT_TRUE(glimora::test::writeBytes(path, bytes));
    QString error;
    const std::optional<PictureInfo> claimed = readPictureInfo(path, &error);
    EXPECT_FALSE(claimed) << claimed->size.width() << "x" << claimed->size.height();
    EXPECT_TRUE(error.contains("too large")) << error.toStdString();
    EXPECT_FALSE(tile(path, 64));
}

// Reading a tile stops at the deadline, whatever the video.
TEST(VideoTile, ReadingStopsAtTheTimeLimit) {
    REQUIRE_FFMPEG();
    TempWorkDir wd;
    const QString path = wd.file("hd.mp4");
    VideoSpec spec;
    spec.stored = QSize(1920, 1080);
    ASSERT_TRUE(writeVideo(path, spec));
    ASSERT_TRUE(tile(path, 200));
    setVideoTimeLimitMs(1);
    QString error;
    const std::optional<QImage> late = tile(path, 200, &error);
    setVideoTimeLimitMs(0);
    EXPECT_FALSE(late);
    EXPECT_TRUE(error.contains("took too long")) << error.toStdString();
    EXPECT_EQ(videoTimeLimitMs(), kVideoTimeLimitMs);
}

// The video of a motion photo is found by each way phones tell it, and read back byte
// for byte; a photo without one, or whose note points at no MP4, has none.
TEST(MotionPhoto, FoundByXmpOrTrailer) {
    REQUIRE_FFMPEG();
    using glimora::test::MotionKind;
    TempWorkDir wd;
    const QString clip = wd.file("clip.mp4");
    ASSERT_TRUE(writeVideo(clip));
    for (const MotionKind kind : {MotionKind::MicroVideo, MotionKind::Directory, MotionKind::Samsung}) {
        SCOPED_TRACE(int(kind));
        const QString path = wd.file(QStringLiteral("PXL_%1.jpg").arg(int(kind)));
        const QByteArray video = glimora::test::writeMotionPhoto(path, clip, kind);
        ASSERT_FALSE(video.isEmpty());
        const std::optional<EmbeddedVideo> found = findMotionVideo(path);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->length, video.size());
        EXPECT_EQ(found->offset, glimora::test::readAll(path).lastIndexOf(video));
        EXPECT_EQ(readMotionVideo(path, *found), video);
        // Still a picture as stored.
        const std::optional<QImage> still = decodePicture(path);
        ASSERT_TRUE(still);
        EXPECT_EQ(markedCorner(*still).toStdString(), "top-left");
    }
    // A plain photo; a note whose length runs past the file's start; a note whose range
    // holds no MP4; a name no motion photo has.
    ASSERT_TRUE(glimora::test::writePicture(wd.file("plain.jpg"), QSize(64, 32)));
    EXPECT_FALSE(findMotionVideo(wd.file("plain.jpg")));
    const QString micro = wd.file("PXL_0.jpg");
    QByteArray bytes = glimora::test::readAll(micro);
    const qsizetype at = bytes.indexOf("MicroVideoOffset=\"") + 18;
    QByteArray tooLong = bytes;
    tooLong.replace(at, bytes.indexOf('"', at) - at, "99999999");
    ASSERT_TRUE(glimora::test::writeBytes(wd.file("long.jpg"), tooLong));
    EXPECT_FALSE(findMotionVideo(wd.file("long.jpg")));
    QByteArray noMp4 = bytes;
    noMp4.replace(noMp4.size() - glimora::test::readAll(clip).size() + 4, 4, "free");
    ASSERT_TRUE(glimora::test::writeBytes(wd.file("nomp4.jpg"), noMp4));
    EXPECT_FALSE(findMotionVideo(wd.file("nomp4.jpg")));
    ASSERT_TRUE(QFile::copy(micro, wd.file("renamed.png")));
    EXPECT_FALSE(findMotionVideo(wd.file("renamed.png")));
    // The range read later is checked again: a photo changed meanwhile gives nothing.
    const std::optional<EmbeddedVideo> before = findMotionVideo(micro);
    ASSERT_TRUE(before);
    ASSERT_TRUE(glimora::test::writeBytes(micro, bytes.left(bytes.size() - 100)));
    EXPECT_FALSE(readMotionVideo(micro, *before));
}

// Detection reads the first 64 KB only: a note beyond them is not looked for.
TEST(MotionPhoto, OnlyTheFirst64KbAreRead) {
    REQUIRE_FFMPEG();
    TempWorkDir wd;
    const QString clip = wd.file("clip.mp4");
    ASSERT_TRUE(writeVideo(clip));
    const QString path = wd.file("m.jpg");
    ASSERT_FALSE(glimora::test::writeMotionPhoto(path, clip, glimora::test::MotionKind::MicroVideo).isEmpty());
    QByteArray bytes = glimora::test::readAll(path);
    // Two comment segments of 40 000 bytes before the XMP push it beyond the window.
    QByteArray comment("\xFF\xFE", 2);
    comment += char((40000 >> 8) & 0xFF);
    comment += char(40000 & 0xFF);
    comment += QByteArray(40000 - 2, ' ');
    bytes.insert(2, comment + comment);
    QBuffer far(&bytes);
    ASSERT_TRUE(far.open(QIODevice::ReadOnly));
    EXPECT_FALSE(findMotionVideo(far));
}

// The marks drawn on tiles: the play mark in the middle, the motion mark in the top-right
// corner; each leaves the rest of the tile as it was and keeps its format.
TEST(TileMarks, PlayInTheMiddleMotionInTheCorner) {
    for (const TileMark mark : {TileMark::Video, TileMark::Motion}) {
        SCOPED_TRACE(int(mark));
        QImage t(200, 100, QImage::Format_RGB888);
        t.fill(QColor(200, 40, 40));
        const QImage before = t;
        drawTileMark(t, mark);
        EXPECT_EQ(t.format(), QImage::Format_RGB888);
        EXPECT_EQ(t.size(), before.size());
        const QPoint middle(100, 50), corner(188, 12);
        EXPECT_EQ(t.pixel(middle) != before.pixel(middle), mark == TileMark::Video);
        EXPECT_EQ(t.pixel(corner) != before.pixel(corner), mark == TileMark::Motion);
        EXPECT_EQ(t.pixel(5, 95), before.pixel(5, 95));
    }
    QImage tiny(4, 4, QImage::Format_RGB888);
    tiny.fill(Qt::black);
    drawTileMark(tiny, TileMark::Video);  // too small for a mark: left alone
    EXPECT_EQ(tiny.pixel(2, 2), QColor(Qt::black).rgb());
}
