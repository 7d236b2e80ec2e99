// Deletion marks, the deletion run and the favourites copies, without windows.
#include "base/seams.h"
#include "library/marks.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace glimora;
using glimora::test::entries;
using glimora::test::readAll;
using glimora::test::writeBytes;

namespace {

// A fixed clock for the time-stamped names: 2 January 2025 at 03:04:05 gives the stamp
// "20250102_030405" seen in the expected names below.
const QDateTime kTime(QDate(2025, 1, 2), QTime(3, 4, 5));

// toggleMark returns true when the path becomes marked and false when it is unmarked. pic_del
// keeps the marked paths in the order they were marked, each at most once.
TEST(Marks, ToggleKeepsMarkingOrderAndEachPathOnce) {
    Browsing st;
    EXPECT_TRUE(toggleMark(st, QStringLiteral("/p/a.jpg")));
    EXPECT_TRUE(toggleMark(st, QStringLiteral("/p/b.jpg")));
    EXPECT_TRUE(toggleMark(st, QStringLiteral("/p/c.jpg")));
    // Unmarking b takes it out of the middle and leaves a and c in their order.
    EXPECT_FALSE(toggleMark(st, QStringLiteral("/p/b.jpg")));
    EXPECT_EQ(st.pic_del, (QStringList{QStringLiteral("/p/a.jpg"), QStringLiteral("/p/c.jpg")}));
    EXPECT_FALSE(isMarked(st, QStringLiteral("/p/b.jpg")));
    // Marked again: it goes to the end, in the order of marking.
    EXPECT_TRUE(toggleMark(st, QStringLiteral("/p/b.jpg")));
    // After b is marked again, pic_del holds a, c, b.
    EXPECT_EQ(st.pic_del.last(), QStringLiteral("/p/b.jpg"));
    EXPECT_EQ(st.pic_del.count(QStringLiteral("/p/b.jpg")), 1);
    EXPECT_TRUE(isMarked(st, QStringLiteral("/p/b.jpg")));
    // Paths are compared exactly as the image list holds them.
    EXPECT_TRUE(toggleMark(st, QStringLiteral("/p/A.jpg")));
    // "/p/A.jpg" differs from "/p/a.jpg" only in case, yet it is added as a fourth entry (a, c, b,
    // A): the comparison keeps case.
    EXPECT_EQ(st.pic_del.size(), 4);
}

// The folder is everything before the last '/'. A file at the root gives "/". A bare name with no
// separator gives the current working directory.
TEST(Marks, PictureFolderIsEverythingBeforeTheLastSeparator) {
    EXPECT_EQ(pictureFolder(QStringLiteral("/home/u/pics/a.jpg")), QStringLiteral("/home/u/pics"));
    EXPECT_EQ(pictureFolder(QStringLiteral("/a.jpg")), QStringLiteral("/"));
    EXPECT_EQ(pictureFolder(QStringLiteral("a.jpg")), QDir::currentPath());
}

// The deletion run in a private HOME, so the trash is the test's own.
class DeletionRun : public ::testing::Test {
protected:
    // Saves HOME, and whether XDG_DATA_HOME was set and its value. It then points HOME at home_
    // and unsets XDG_DATA_HOME, so the trash is the one under home_/.local/share/Trash;
    // trashFiles_ is where moved pictures are looked for.
    void SetUp() override {
        oldHome_ = qgetenv("HOME");
        hadData_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        oldData_ = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", QFile::encodeName(home_.path()));
        qunsetenv("XDG_DATA_HOME");
        trashFiles_ = home_.path() + QStringLiteral("/.local/share/Trash/files");
    }
    // XDG_DATA_HOME is put back only if it was set before SetUp, so a variable that was absent
    // stays unset.
    void TearDown() override {
        qputenv("HOME", oldHome_);
        if (hadData_)
            qputenv("XDG_DATA_HOME", oldData_);
    }
    // Each picture's bytes are its own name, so a trashed copy can be matched to its source by
    // content.
    QString picture(const QString& name) {
        const QString p = pics_.filePath(name);
        EXPECT_TRUE(writeBytes(p, name.toUtf8()));
        return p;
    }
    test::TempWorkDir cwd_;
    QTemporaryDir home_, pics_;
    QString trashFiles_;
    QByteArray oldHome_, oldData_;
    bool hadData_ = false;
};

// Of three marked files one is deleted beforehand. The run moves the other two, empties pic_del,
// sets clear_pic to 1, and leaves the unmarked file in place.
TEST_F(DeletionRun, MovesWhatIsThereSkipsWhatIsGoneAndSetsClearPic) {
    Browsing st;
    const QString a = picture(QStringLiteral("a.jpg"));
    const QString gone = picture(QStringLiteral("gone.jpg"));
    const QString c = picture(QStringLiteral("c.png"));
    const QString keep = picture(QStringLiteral("unmarked.bmp"));
    st.pic_del = {a, gone, c};
    ASSERT_TRUE(QFile::remove(gone));  // removed outside the program meanwhile

    // Three marks minus the file already gone gives 2 moved; the missing file does not stop the
    // run.
    EXPECT_EQ(trashPictures(delpic_ok(st)), 2);
    EXPECT_TRUE(st.pic_del.isEmpty());
    EXPECT_EQ(st.clear_pic, 1);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(c));
    EXPECT_TRUE(QFileInfo::exists(keep));
    // The trash's files folder holds exactly the two moved names, and a.jpg keeps its bytes.
    EXPECT_EQ(entries(trashFiles_), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.png")}));
    EXPECT_EQ(readAll(trashFiles_ + "/a.jpg"), QByteArray("a.jpg"));
}

// A run that finds no marked file on disk moves 0 but still sets clear_pic.
TEST_F(DeletionRun, NothingToMoveStillSetsClearPic) {
    Browsing st;
    st.pic_del = {pics_.filePath(QStringLiteral("never-there.jpg"))};
    EXPECT_EQ(trashPictures(delpic_ok(st)), 0);
    EXPECT_EQ(st.clear_pic, 1);
}

TEST_F(DeletionRun, APictureThatCannotMoveIsSkippedAndTheOthersGo) {
    // The stuck file lives outside pics_, in its own temporary folder.
    QTemporaryDir lockedDir;
    const QString stuck = lockedDir.filePath(QStringLiteral("stuck.jpg"));
    ASSERT_TRUE(writeBytes(stuck, "stuck"));
    Browsing st;
    const QString a = picture(QStringLiteral("a.jpg"));
    const QString b = picture(QStringLiteral("b.jpg"));
    st.pic_del = {a, stuck, b};
    // moved starts at -1, so a run that never reaches trashPictures cannot pass the check for 2.
    int moved = -1;
    {
        // The lock lives only inside this block, so the file can move again before the checks read
        // it. When no lock can be taken here, the test is skipped, not failed.
        glimora::test::Unmovable lock(stuck);
        if (!lock.ok())
            GTEST_SKIP() << "cannot make a file unmovable here";
        moved = trashPictures(delpic_ok(st));
    }
    EXPECT_EQ(moved, 2);
    // The skipped file still holds its original bytes, and the two movable ones are gone.
    EXPECT_EQ(readAll(stuck), QByteArray("stuck"));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_EQ(st.clear_pic, 1);
}

// "_重命名" and the stamp go before the last dot. "photo.2024.PNG" keeps only ".PNG" as its
// extension, a name with no dot gets the stamp at its end, and ".jpg" leaves an empty stem.
TEST(FavouriteNames, TimeStampedName) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"a.jpg", "a_重命名20250102_030405.jpg"},
        {"photo.2024.PNG", "photo.2024_重命名20250102_030405.PNG"},
        {"noext", "noext_重命名20250102_030405"},
        {"我的 图.jpeg", "我的 图_重命名20250102_030405.jpeg"},
        {".jpg", "_重命名20250102_030405.jpg"},
    };
    // Each failure prints the input name.
    for (const Case& c : cases)
        EXPECT_EQ(timestampedName(QString::fromUtf8(c.name), kTime), QString::fromUtf8(c.expected)) << c.name;
    // Hours run 00 to 23.
    EXPECT_EQ(timestampedName(QStringLiteral("a.jpg"), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58))),
              QStringLiteral("a_重命名20241231_235958.jpg"));
}

// Favourites in a temporary working directory.
class Favourites : public ::testing::Test {
protected:
    // Creates dir if it is missing, writes bytes to dir/name and returns that path.
    QString picture(const QString& dir, const QString& name, const QByteArray& bytes) {
        EXPECT_TRUE(QDir().mkpath(dir));
        const QString p = dir + '/' + name;
        EXPECT_TRUE(writeBytes(p, bytes));
        return p;
    }
    // The path of name inside mylike under the test's working directory.
    QString like(const QString& name) const { return cwd_.file(QStringLiteral("mylike/") + name); }
    test::TempWorkDir cwd_;
    QTemporaryDir pics_;
};

TEST_F(Favourites, FolderIsAbsoluteInTheWorkingDirectory) {
    // favouritesFolder is cwd/mylike in native separators. favouritesTarget keeps only the file
    // name of the source, so "/x/y/a.jpg" maps to mylike/a.jpg.
    EXPECT_EQ(favouritesFolder(), QDir::toNativeSeparators(cwd_.path()) + QDir::separator() + "mylike");
    EXPECT_TRUE(QFileInfo(favouritesFolder()).isAbsolute());
    EXPECT_EQ(favouritesTarget(QStringLiteral("/x/y/a.jpg")),
              favouritesFolder() + QDir::separator() + "a.jpg");
}

// mylike does not exist until the first copy makes it.
TEST_F(Favourites, WallCopyMakesTheFolderAndNeverReplaces) {
    const QString a = picture(pics_.filePath("one"), QStringLiteral("a.jpg"), "first");
    const QString twin = picture(pics_.filePath("two"), QStringLiteral("a.jpg"), "twin");
    EXPECT_FALSE(QFileInfo::exists(cwd_.file("mylike")));

    EXPECT_EQ(copyToFavourites(favouritesFolder(), a), CopyOutcome::Copied);
    EXPECT_EQ(readAll(like("a.jpg")), QByteArray("first"));

    // The same picture again, or another one of the same name: no copy, no other name.
    ASSERT_TRUE(writeBytes(a, "changed"));
    // The source's bytes changed after the first copy, but the existing a.jpg still yields Exists
    // and keeps "first". A twin with the same name from another folder gets no alternative name
    // either.
    EXPECT_EQ(copyToFavourites(favouritesFolder(), a), CopyOutcome::Exists);
    EXPECT_EQ(copyToFavourites(favouritesFolder(), twin), CopyOutcome::Exists);
    EXPECT_EQ(readAll(like("a.jpg")), QByteArray("first"));
    EXPECT_EQ(entries(cwd_.file("mylike")), QStringList{QStringLiteral("a.jpg")});
}

TEST_F(Favourites, DanglingLinkAtTheTargetCountsAsExisting) {
    ASSERT_TRUE(cwd_.mkpath("mylike"));
    // A symbolic link to a path that does not exist sits at the target name.
    ASSERT_TRUE(QFile::link(cwd_.file("nowhere"), like("b.jpg")));
    const QString b = picture(pics_.path(), QStringLiteral("b.jpg"), "b");
    EXPECT_EQ(copyToFavourites(favouritesFolder(), b), CopyOutcome::Exists);
    // The link's target was never created, so the copy did not write through the link.
    EXPECT_FALSE(QFileInfo::exists(cwd_.file("nowhere")));  // nothing written through the link
}

TEST_F(Favourites, RenamedCopyTakesAFreeNameWhenTheStampedOneIsTaken) {
    const QString a = picture(pics_.path(), QStringLiteral("a.jpg"), "content");
    ASSERT_TRUE(cwd_.mkpath("mylike"));
    ASSERT_TRUE(writeBytes(like("a_重命名20250102_030405.jpg"), "older copy"));

    QString written;
    // The stamped name is already taken by an older copy, so the first copy gets "_2" before the
    // extension and the next one "_3". The older file is left alone.
    EXPECT_EQ(copyToFavouritesRenamed(favouritesFolder(), a, kTime, &written), CopyOutcome::Copied);
    EXPECT_EQ(written, favouritesFolder() + QDir::separator() + "a_重命名20250102_030405_2.jpg");
    EXPECT_EQ(copyToFavouritesRenamed(favouritesFolder(), a, kTime, &written), CopyOutcome::Copied);
    EXPECT_EQ(QFileInfo(written).fileName(), QStringLiteral("a_重命名20250102_030405_3.jpg"));

    EXPECT_EQ(readAll(like("a_重命名20250102_030405.jpg")), QByteArray("older copy"));
    EXPECT_EQ(readAll(like("a_重命名20250102_030405_2.jpg")), QByteArray("content"));
    EXPECT_EQ(readAll(like("a_重命名20250102_030405_3.jpg")), QByteArray("content"));
    // Only finished copies are there: no temporary files left behind.
    EXPECT_EQ(entries(cwd_.file("mylike")).size(), 3);
}

TEST_F(Favourites, FailedCopiesLeaveNothingBehind) {
    // The source is gone.
    EXPECT_EQ(copyToFavourites(favouritesFolder(), pics_.filePath("missing.jpg")), CopyOutcome::Failed);
    EXPECT_EQ(copyToFavouritesRenamed(favouritesFolder(), pics_.filePath("missing.jpg"), kTime), CopyOutcome::Failed);
    EXPECT_TRUE(entries(cwd_.file("mylike")).isEmpty());
    // A folder is not a picture.
    ASSERT_TRUE(QDir().mkpath(pics_.filePath("folder.jpg")));
    EXPECT_EQ(copyToFavourites(favouritesFolder(), pics_.filePath("folder.jpg")), CopyOutcome::Failed);
    EXPECT_TRUE(entries(cwd_.file("mylike")).isEmpty());
}

TEST_F(Favourites, FavouritesNameTakenByAFileFailsCleanly) {
    // mylike exists as a plain file, so both copies fail and its content stays as written.
    ASSERT_TRUE(writeBytes(cwd_.file("mylike"), "a file, not a folder"));
    const QString a = picture(pics_.path(), QStringLiteral("a.jpg"), "a");
    EXPECT_EQ(copyToFavourites(favouritesFolder(), a), CopyOutcome::Failed);
    EXPECT_EQ(copyToFavouritesRenamed(favouritesFolder(), a, kTime), CopyOutcome::Failed);
    EXPECT_EQ(readAll(cwd_.file("mylike")), QByteArray("a file, not a folder"));
}

// Names up to the file system's limit of 255 bytes are copied; the time-stamped name of
// such a picture is shortened in its stem and keeps its stamp and extension.
TEST_F(Favourites, LongNamesAreCopied) {
    struct Case {
        const char* what;
        QString name;
    };
    // Every name is at most 255 bytes once encoded. With 251 letters plus ".jpg", the stamp cannot
    // be added in full: the stem must shrink, while the stamp and extension stay whole.
    const Case cases[] = {
        {"228 bytes", QString(224, QLatin1Char('a')) + ".jpg"},
        {"245 bytes", QString(241, QLatin1Char('b')) + ".jpg"},
        {"255 bytes", QString(251, QLatin1Char('c')) + ".jpg"},
        {"255 bytes of Chinese", QString(83, QChar(0x56FE)) + ".jpeg"},  // 249 + 5
    };
    for (const Case& c : cases) {
        const QByteArray bytes = QFile::encodeName(c.name);
        ASSERT_LE(bytes.size(), 255) << c.what;
        const QString p = picture(pics_.path(), c.name, bytes);
        EXPECT_EQ(copyToFavourites(favouritesFolder(), p), CopyOutcome::Copied) << c.what;
        EXPECT_EQ(readAll(like(c.name)), bytes) << c.what;

        QString written;
        EXPECT_EQ(copyToFavouritesRenamed(favouritesFolder(), p, kTime, &written), CopyOutcome::Copied) << c.what;
        const QString name = QFileInfo(written).fileName();
        // The renamed copy must fit in 255 bytes, end with the stamp plus the original extension,
        // and have a stem that is a prefix of the original name.
        EXPECT_LE(QFile::encodeName(name).size(), 255) << c.what;
        EXPECT_TRUE(name.endsWith(QStringLiteral("_重命名20250102_030405") + c.name.mid(c.name.lastIndexOf('.'))))
            << c.what;
        EXPECT_TRUE(c.name.startsWith(name.left(name.indexOf(QStringLiteral("_重命名"))))) << c.what;
        EXPECT_EQ(readAll(written), bytes) << c.what;
    }
    // Two files per case, plain and stamped, and nothing else, so no temporary files are left.
    EXPECT_EQ(entries(cwd_.file("mylike")).size(), 2 * std::size(cases)) << "no temporaries left";
}

// The name appears while the copy is being made (another program, another copy): the
// final step itself refuses to replace it.
TEST_F(Favourites, NameTakenDuringTheCopyIsNeverReplaced) {
    const QString a = picture(pics_.path(), QStringLiteral("a.jpg"), "mine");
    int calls = 0;
    // The hook receives the target name just before the copy takes it. On its first call it writes
    // "theirs" there, as another writer would.
    setBeforeCopyNamed([&](const QString& target) {
        if (calls++ == 0) {
            ASSERT_TRUE(writeBytes(target, "theirs"));
        }
    });
    // Own name, from the wall: nothing is copied and nothing is reported done.
    EXPECT_EQ(copyToFavourites(favouritesFolder(), a), CopyOutcome::Exists);
    EXPECT_EQ(readAll(like("a.jpg")), QByteArray("theirs"));
    EXPECT_EQ(entries(cwd_.file("mylike")), QStringList{QStringLiteral("a.jpg")});

    // Time-stamped name, from the viewer: the finished copy takes the next free name.
    calls = 0;
    QString written;
    // The renamed copy calls the hook twice: once for the stamped name, which the hook takes, and
    // once for "_2", where the copy lands.
    EXPECT_EQ(copyToFavouritesRenamed(favouritesFolder(), a, kTime, &written), CopyOutcome::Copied);
    // The hook is cleared so that later copies run without it.
    setBeforeCopyNamed({});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(QFileInfo(written).fileName(), QStringLiteral("a_重命名20250102_030405_2.jpg"));
    EXPECT_EQ(readAll(like("a_重命名20250102_030405.jpg")), QByteArray("theirs"));
    EXPECT_EQ(readAll(written), QByteArray("mine"));
    EXPECT_EQ(entries(cwd_.file("mylike")).size(), 3);
}

// Temporaries left by a copy that was killed are removed when the folder is next used;
// the user's own files stay, whatever their names look like.
TEST_F(Favourites, LeftoverTemporariesAreRemovedAtTheNextCopy) {
    ASSERT_TRUE(cwd_.mkpath("mylike"));
    // The helper must have left a leftover in mylike; it is absent from the listing after the
    // copy, while the user's files of similar shapes all remain.
    ASSERT_FALSE(glimora::test::leftoverOfAKilledWriter(cwd_.file("mylike")).isEmpty());
    for (const char* name : {".glimora-k1ll3d00.tmp", ".big.jpg.part1", ".partial", "notes.part1"})
        ASSERT_TRUE(writeBytes(like(QString::fromLatin1(name)), QByteArray(4096, 'p')));
    const QString a = picture(pics_.path(), QStringLiteral("a.jpg"), "a");
    EXPECT_EQ(copyToFavourites(favouritesFolder(), a), CopyOutcome::Copied);
    EXPECT_EQ(entries(cwd_.file("mylike")),
              (QStringList{QStringLiteral(".big.jpg.part1"), QStringLiteral(".glimora-k1ll3d00.tmp"),
                           QStringLiteral(".partial"), QStringLiteral("a.jpg"), QStringLiteral("notes.part1")}));
}

// A full disk: the copy fails, nothing is named and no temporary stays.
TEST_F(Favourites, FullDiskLeavesNoPartialCopy) {
    // A 1 MiB source under a 64 KiB file-size limit: both the plain and the renamed copy fail.
    const QString big = picture(pics_.path(), QStringLiteral("big.png"), QByteArray(1 << 20, 'b'));
    ASSERT_TRUE(cwd_.mkpath("mylike"));
    CopyOutcome wall, viewer;
    {
        // The limit lasts only for this block, so the checks that follow run without it.
        test::FileSizeLimit full(64 * 1024);
        ASSERT_TRUE(full.ok());
        wall = copyToFavourites(favouritesFolder(), big);
        viewer = copyToFavouritesRenamed(favouritesFolder(), big, kTime);
    }
    EXPECT_EQ(wall, CopyOutcome::Failed);
    EXPECT_EQ(viewer, CopyOutcome::Failed);
    EXPECT_TRUE(entries(cwd_.file("mylike")).isEmpty());
}

TEST_F(Favourites, CopyIsWholeForALargeFile) {
    // Three MiB plus 17 bytes, filled with the pattern i*131 mod 251. A block that is lost,
    // repeated or out of place changes the bytes, and the last partial block must also arrive.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);
    const QString p = picture(pics_.path(), QStringLiteral("big.tif"), big);
    // copyWithoutReplacing is checked directly against a new name, then compared byte for byte.
    ASSERT_EQ(copyWithoutReplacing(p, cwd_.file("big-copy.tif")), CopyOutcome::Copied);
    EXPECT_EQ(readAll(cwd_.file("big-copy.tif")), big);
}

}  // namespace
