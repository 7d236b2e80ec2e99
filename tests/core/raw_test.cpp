// Camera RAW files: listed with the pictures, shown by their embedded preview (its size,
// upright by the RAW's own orientation, its colours managed), developed at half size
// without one, refused without a crash when damaged, and merged like pictures.
#include "library/imagelist.h"
#include "library/merge.h"
#include "library/picture.h"
#include "library/thumbcache.h"
#include "library/toolrequests.h"
#include "library/toolsettings.h"
#include "support/rawfixtures.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <QRandomGenerator>

#include <cmath>

using namespace glimora;
using glimora::test::DngSpec;
using glimora::test::TempWorkDir;
using glimora::test::dngWithPreview;
using glimora::test::markedCorner;
using glimora::test::markedCornerPicture;
using glimora::test::readAll;
using glimora::test::writeBytes;
using glimora::test::writeDng;

namespace {

TEST(RawListing, RawSuffixesAreListedWithThePictures) {
    struct Case {
        const char* name;
        bool listed;
    };
    const Case table[] = {
        {"a.dng", true},  {"a.DNG", true},  {"a.cr2", true},  {"a.CR3", true}, {"a.nef", true},
        {"a.nrw", true},  {"a.arw", true},  {"a.raf", true},  {"a.orf", true}, {"a.Rw2", true},
        {"a.pef", true},  {"a.srw", true},  {"a.jpg", true},  {"a.dng.txt", false},
        {"a.crw", false}, {"a.cr", false},  {"dng", false},   {"a.xmp", false},
    };
    TempWorkDir wd;
    QStringList expected;
    for (const Case& c : table) {
        EXPECT_EQ(hasPictureSuffix(QLatin1String(c.name)), c.listed) << c.name;
        ASSERT_TRUE(writeBytes(wd.file(QLatin1String(c.name)), "x"));
        if (c.listed) expected << wd.file(QLatin1String(c.name));
    }
    // The folder scan takes them as it takes pictures.
    QStringList listed = collectPictures(wd.path(), false);
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
}

class RawTest : public ::testing::Test {
protected:
    QString dng(const QString& name, const DngSpec& spec) {
        const QString path = wd.file(name);
        EXPECT_TRUE(writeDng(path, spec)) << name.toStdString();
        return path;
    }
    TempWorkDir wd;
};

// The preview's size is the picture's size, turned by the RAW's orientation; the
// preview's own EXIF orientation is never applied on top of it.
TEST_F(RawTest, ThePreviewIsShownUprightByTheRawsOwnOrientation) {
    struct Case {
        int rawOrientation;
        int previewOrientation;  // the JPEG preview's own EXIF tag (0: none)
        bool swapped;
        const char* corner;
    };
    const Case table[] = {
        {1, 0, false, "top-left"},    {3, 0, false, "bottom-right"}, {6, 0, true, "top-right"},
        {8, 0, true, "bottom-left"},  {2, 0, false, "top-right"},    {5, 0, true, "top-left"},
        {1, 6, false, "top-left"},    {1, 3, false, "top-left"},     {6, 8, true, "top-right"},
        {8, 3, true, "bottom-left"},  {0, 6, false, "top-left"},
    };
    const QSize stored(320, 160);
    const QImage preview = markedCornerPicture(stored);
    for (const Case& c : table) {
        SCOPED_TRACE(testing::Message() << "RAW " << c.rawOrientation << ", preview " << c.previewOrientation);
        const QString path = dng(QStringLiteral("o%1-%2.dng").arg(c.rawOrientation).arg(c.previewOrientation),
                                 dngWithPreview(preview, c.rawOrientation, c.previewOrientation));
        const QSize upright = c.swapped ? stored.transposed() : stored;

        const auto info = readPictureInfo(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->size, upright);

        // The actual-size viewer: the preview one pixel to a pixel.
        const auto whole = decodePicture(path);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->size(), upright);
        EXPECT_EQ(markedCorner(*whole).toStdString(), c.corner);

        // The wall's tile: the size rule applied to the preview's upright size.
        QSize asked;
        const auto thumb = decodeThumbnail(path, [&](QSize s) { asked = s; return sf(s, 100); });
        ASSERT_TRUE(thumb);
        EXPECT_EQ(asked, upright);
        EXPECT_EQ(thumb->size(), sf(upright, 100));
        EXPECT_EQ(markedCorner(*thumb).toStdString(), c.corner);

        const auto fitted = decodeScaled(path, [](QSize s) { return s / 2; }, false);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->size(), upright / 2);
        EXPECT_EQ(markedCorner(*fitted).toStdString(), c.corner);
    }
}

// A JPEG that is named like a RAW is no RAW: the JPEG decoder takes it. A DNG whose
// preview is far smaller than its sensor is developed instead.
TEST_F(RawTest, WhatIsShownFollowsTheFileNotItsName) {
    const QImage preview = markedCornerPicture(QSize(320, 160));
    const QString jpegNamedRaw = wd.file("photo.nef");
    ASSERT_TRUE(writeBytes(jpegNamedRaw, glimora::test::jpegBytes(preview)));
    const auto info = readPictureInfo(jpegNamedRaw);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, QByteArray("jpeg"));
    EXPECT_EQ(info->size, QSize(320, 160));

    // A 40 x 20 thumbnail of a 1000 x 800 sensor: the sensor is shown, at half size.
    const QString tiny = dng("tiny-preview.dng", dngWithPreview(markedCornerPicture(QSize(40, 20)), 1, 0, {},
                                                                QSize(1000, 800)));
    const auto tinyInfo = readPictureInfo(tiny);
    ASSERT_TRUE(tinyInfo);
    EXPECT_EQ(tinyInfo->format, QByteArray("raw"));
    EXPECT_EQ(tinyInfo->size, QSize(500, 400));
}

TEST_F(RawTest, ARawWithoutPreviewIsDevelopedAtHalfSize) {
    struct Case {
        int orientation;
        QSize upright;
    };
    const Case table[] = {{1, {64, 48}}, {6, {48, 64}}, {3, {64, 48}}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.orientation);
        DngSpec spec;
        spec.sensor = QSize(128, 96);
        spec.orientation = c.orientation;
        const QString path = dng(QStringLiteral("bare%1.dng").arg(c.orientation), spec);
        const auto info = readPictureInfo(path);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, QByteArray("raw"));
        EXPECT_EQ(info->size, c.upright);
        const auto whole = decodePicture(path);
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->size(), c.upright);
        // The sensor was written dark on its left and bright on its right: after the turn
        // that edge lies where the orientation takes it.
        auto lum = [&](double fx, double fy) {
            const QColor px = whole->pixelColor(int(fx * (whole->width() - 1)), int(fy * (whole->height() - 1)));
            return px.red() + px.green() + px.blue();
        };
        if (c.orientation == 1) EXPECT_LT(lum(0.05, 0.5), lum(0.95, 0.5));
        if (c.orientation == 3) EXPECT_GT(lum(0.05, 0.5), lum(0.95, 0.5));
        if (c.orientation == 6) EXPECT_LT(lum(0.5, 0.05), lum(0.5, 0.95));  // left edge now on top
        const auto thumb = decodeThumbnail(path, [](QSize s) { return sf(s, 40); });
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->size(), sf(c.upright, 40));
    }
}

// A damaged RAW gives nothing with a message (the wall's broken-picture tile): cut at any
// point, its preview cut inside its file, or garbage behind a RAW's first bytes.
TEST_F(RawTest, DamagedRawsAreRefusedWithoutACrash) {
    const QImage preview = markedCornerPicture(QSize(640, 320));
    const QString whole = dng("whole.dng", dngWithPreview(preview, 6));
    const QByteArray bytes = readAll(whole);
    ASSERT_GT(bytes.size(), 1000);
    // Sanity: the whole file is readable.
    ASSERT_TRUE(decodeThumbnail(whole, [](QSize s) { return sf(s, 100); }));

    // The preview's JPEG cut short inside a complete DNG.
    DngSpec cutPreview = dngWithPreview(preview, 1);
    cutPreview.preview.chop(cutPreview.preview.size() / 3);
    const QString cutInside = dng("cut-preview.dng", cutPreview);

    QRandomGenerator rng(7);
    QByteArray garbage(20000, Qt::Uninitialized);
    for (char& c : garbage) c = char(rng.bounded(256));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> table = {
        {"header.dng", bytes.left(8)},
        {"ifd.dng", bytes.left(200)},
        {"half.dng", bytes.left(bytes.size() / 2)},
        {"garbage.dng", garbage},
        {"garbage-tiff.nef", QByteArray("II*\0", 4) + garbage},
        {"garbage-fuji.raf", QByteArray("FUJIFILMCCD-RAW 0201") + garbage},
        {"garbage-cr3.cr3", QByteArray("\0\0\0\x18" "ftypcrx ", 12) + garbage},
        {"empty.arw", QByteArray()},
    };
    QStringList paths{cutInside};
    for (const Case& c : table) {
        paths << wd.file(QLatin1String(c.name));
        ASSERT_TRUE(writeBytes(paths.back(), c.bytes));
    }
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        const auto thumb = decodeThumbnail(path, [](QSize s) { return sf(s, 100); }, nullptr, &error);
        EXPECT_FALSE(thumb);
        EXPECT_FALSE(error.isEmpty());
        error.clear();
        EXPECT_FALSE(decodePicture(path, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The preview's embedded profile is honoured; without one, a RAW recorded in Adobe RGB
// shows its preview as Adobe RGB; otherwise sRGB.
TEST_F(RawTest, ThePreviewsColoursAreManaged) {
    // A flat, saturated preview: a profile changes its colour clearly.
    QImage flat(256, 128, QImage::Format_RGB32);
    flat.fill(QColor(40, 180, 60));
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    ASSERT_FALSE(adobe.isEmpty());

    auto centre = [](const QImage& img) { return img.pixelColor(img.width() / 2, img.height() / 2); };
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    };

    // The same JPEG as a file of its own is the reference: its profile converted as any
    // JPEG's is.
    QImage tagged = flat;
    tagged.setColorSpace(QColorSpace::fromIccProfile(adobe));
    const QString jpeg = wd.file("tagged.jpg");
    ASSERT_TRUE(writeBytes(jpeg, glimora::test::jpegBytes(tagged)));
    const auto reference = decodePicture(jpeg);
    ASSERT_TRUE(reference);
    ASSERT_FALSE(near(centre(*reference), QColor(40, 180, 60))) << "the profile changes nothing here";

    const auto withProfile = decodePicture(dng("profile.dng", dngWithPreview(flat, 1, 0, adobe)));
    ASSERT_TRUE(withProfile);
    EXPECT_TRUE(near(centre(*withProfile), centre(*reference)))
        << centre(*withProfile).name().toStdString() << " vs " << centre(*reference).name().toStdString();

    DngSpec saysAdobe = dngWithPreview(flat, 1);
    saysAdobe.colorSpace = 2;
    const auto adobeByRaw = decodePicture(dng("adobe.dng", saysAdobe));
    ASSERT_TRUE(adobeByRaw);
    EXPECT_TRUE(near(centre(*adobeByRaw), centre(*reference)))
        << centre(*adobeByRaw).name().toStdString() << " vs " << centre(*reference).name().toStdString();

    DngSpec saysSrgb = dngWithPreview(flat, 1);
    saysSrgb.colorSpace = 1;
    const auto plain = decodePicture(dng("srgb.dng", saysSrgb));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(near(centre(*plain), QColor(40, 180, 60))) << centre(*plain).name().toStdString();
}

TEST_F(RawTest, AMergeTakesADngLikeAPicture) {
    applyToolSettings();
    ASSERT_TRUE(wd.mkpath("src"));
    ASSERT_TRUE(wd.mkpath("out"));
    // Stored 200 x 100, turned a quarter by the RAW: 100 x 200 upright, the marked
    // block at the top right.
    ASSERT_TRUE(writeDng(wd.file("src/1.dng"), dngWithPreview(markedCornerPicture(QSize(200, 100)), 6, 3)));
    QImage blue(100, 50, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(wd.file("src/2.png")));

    QRandomGenerator rng(1);
    MergeOptions options;
    options.axis = MergeAxis::Column;
    const MergeResult r = mergePictures(MergeSource{wd.file("src"), folderPictures(wd.file("src"))}, options,
                                        wd.file("out"), rng, [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); });
    ASSERT_TRUE(r.ok) << mergeReasonText(r).toStdString();
    EXPECT_EQ(r.canvas, QSize(100, 250));
    const QImage canvas(r.output);
    ASSERT_EQ(canvas.size(), QSize(100, 250));
    EXPECT_EQ(markedCorner(canvas.copy(0, 0, 100, 200)).toStdString(), "top-right");
    EXPECT_EQ(canvas.pixelColor(50, 225), QColor(Qt::blue));

    // A damaged one is named, as any unreadable picture is.
    ASSERT_TRUE(writeBytes(wd.file("src/3.dng"), QByteArray("II*\0", 4) + QByteArray(500, 'x')));
    const MergeResult bad = mergePictures(MergeSource{wd.file("src"), folderPictures(wd.file("src"))}, options,
                                          wd.file("out"), rng, [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10)); });
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.failedFile().endsWith(QLatin1String("3.dng"))) << bad.failedFile().toStdString();
}

}  // namespace
