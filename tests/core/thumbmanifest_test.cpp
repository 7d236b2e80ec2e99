// The record beside the thumbnails: a thumbnail counts only for the very picture file it
// was made from, whatever about that file changed.
#include "library/thumbmanifest.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace glimora;
using namespace glimora::test;

namespace {

bool setModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

struct Change {
    const char* name;
    // Changes the picture at `path` (a 40 x 30 PNG); true when done.
    std::function<bool(const QString& path)> apply;
    bool thumbnailStillCounts;
};

void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

const Change kChanges[] = {
    {"nothing", [](const QString&) { return true; }, true},
    {"touched only", [](const QString& p) { return setModified(p, QDateTime::currentDateTime().addSecs(120)); }, false},
    // Another picture of another size put in its place, its time set back as a copy
    // that keeps times (cp -p, rsync -t, an unpacked archive) leaves it.
    {"other content and size, same time",
     [](const QString& p) {
         const QDateTime was = QFileInfo(p).lastModified();
         return writePicture(p, QSize(400, 300)) && setModified(p, was);
     },
     false},
    {"cut short, same time",
     [](const QString& p) {
         const QDateTime was = QFileInfo(p).lastModified();
         return QFile::resize(p, QFileInfo(p).size() / 2) && setModified(p, was);
     },
     false},
    // Saved again within the same second, its size unchanged: only the milliseconds of
    // its time tell.
    {"same size, saved again in the same second",
     [](const QString& p) {
         const QDateTime was = QFileInfo(p).lastModified();
         return writePicture(p, QSize(40, 30)) && setModified(p, was.addMSecs(300));
     },
     false},
    {"removed", [](const QString& p) { return QFile::remove(p); }, false},
};

class PictureChanges : public ::testing::TestWithParam<Change> {};

}  // namespace

TEST_P(PictureChanges, DecideWhetherTheThumbnailStillCounts) {
    const Change& c = GetParam();
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("pictemp") && wd.mkpath("pics"));
    const QString picture = wd.file("pics/7.png");
    ASSERT_TRUE(writePicture(picture, QSize(40, 30)));
    // On a whole second, so that a few hundred milliseconds later is the same second.
    ASSERT_TRUE(setModified(picture, QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600)));

    {
        ThumbManifest made;
        made.reset(wd.file("pictemp"));
        made.set(0, ThumbRecord{QStringLiteral("0.png"), picture, PictureStamp::of(picture)});
        ASSERT_TRUE(made.save());
    }
    ASSERT_TRUE(c.apply(picture));

    // As the next start finds it.
    ThumbManifest manifest;
    manifest.load(wd.file("pictemp"));
    const QString name = manifest.validName(0, picture, PictureStamp::of(picture));
    EXPECT_EQ(name, c.thumbnailStillCounts ? QStringLiteral("0.png") : QString());
    // Never for another index or another path.
    EXPECT_EQ(manifest.validName(1, picture, PictureStamp::of(picture)), QString());
    EXPECT_EQ(manifest.validName(0, wd.file("pics/8.png"), PictureStamp::of(picture)), QString());
}

INSTANTIATE_TEST_SUITE_P(ThumbManifest, PictureChanges, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });
