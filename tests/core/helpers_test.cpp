// The shared helpers: folder creation, emptying, whole-file writes, suffixes, resources.
#include "app/helpers.h"
#include "app/seams.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace glimora;
using glimora::test::TempWorkDir;

// mkdir resolves names against the working directory that TempWorkDir sets, so each created folder
// is checked through wd.file.
TEST(Helpers, MkdirTrimsAndRefusesExistingNames) {
    TempWorkDir wd;
    // Surrounding blanks and the doubled trailing slash are dropped, and the missing parent "made"
    // is created along with "inner".
    EXPECT_TRUE(mkdir(QStringLiteral("  made/inner//  ")));
    EXPECT_TRUE(QFileInfo(wd.file("made/inner")).isDir());
    // The literal holds two backslashes. They are stripped like slashes, leaving a folder named
    // just "back".
    EXPECT_TRUE(mkdir(QStringLiteral(" back\\\\ ")));
    EXPECT_TRUE(QFileInfo(wd.file("back")).isDir());
    // A name already in use fails, whether it is a folder or a file. The file is left a file.
    EXPECT_FALSE(mkdir(QStringLiteral("made/inner")));
    ASSERT_TRUE(wd.writeText("afile", "x"));
    EXPECT_FALSE(mkdir(QStringLiteral("afile")));
    EXPECT_TRUE(QFileInfo(wd.file("afile")).isFile());
}

// delete_dirs empties the folder it is given but keeps that folder itself in place.
TEST(Helpers, DeleteDirsRemovesFilesAndEmptySubfoldersButKeepsTheTop) {
    TempWorkDir wd;
    wd.mkpath("c/empty");
    wd.mkpath("c/full/deeper");
    for (const char* f : {"c/1.jpg", "c/.hidden", "c/full/2.jpg", "c/full/deeper/3.jpg"}) ASSERT_TRUE(wd.writeText(f, "x"));
    delete_dirs(wd.file("c"));
    EXPECT_TRUE(QFileInfo(wd.file("c")).isDir());
    QStringList left;
    for (const QString& e : QDir(wd.file("c")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) left << e;
    // Only "full" is left directly under c: "empty", "1.jpg" and ".hidden" are gone. Hidden files
    // count as files here.
    EXPECT_EQ(left, QStringList{"full"});
    // Only files are checked inside "full", so nothing is asserted about "deeper" either way.
    EXPECT_TRUE(QDir(wd.file("c/full")).isEmpty(QDir::Files | QDir::Hidden));
    delete_dirs(wd.file("not-there"));  // nothing to do, nothing thrown
}

TEST(Helpers, WriteFileAtomicReplacesWholeAndLeavesNoTemporary) {
    TempWorkDir wd;
    // The second, shorter write must replace the file whole, with no tail of "first version" left
    // behind.
    ASSERT_TRUE(writeFileAtomic(wd.file("f"), "first version"));
    ASSERT_TRUE(writeFileAtomic(wd.file("f"), "2"));
    QFile f(wd.file("f"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("2"));
    // Hidden entries are listed too, so a leftover temporary beside f would fail this.
    EXPECT_EQ(QDir(wd.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f"});
    QString error;
    // A missing parent folder makes the write fail and fills the error text; no folders are
    // created.
    EXPECT_FALSE(writeFileAtomic(wd.file("no/such/folder/f"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Helpers, PictureSuffixes) {
    for (const char* yes : {"a.jpg", "A.JPG", "b.JpEg", "c.png", "d.gif", "e.bmp", "f.tif", "/x/y.PNG"})
        EXPECT_TRUE(hasPictureSuffix(QString::fromLatin1(yes))) << yes;
    // Only the last suffix counts, in any case. ".tiff", ".webp", a bare "jpg" and an empty suffix
    // are all refused.
    for (const char* no : {"a.tiff", "a.jpg.txt", "jpg", "a.webp", "a."}) EXPECT_FALSE(hasPictureSuffix(QString::fromLatin1(no))) << no;
}

TEST(Helpers, OpenFpMakesSeparatorsNativeAndJoinUsesThem) {
    QString opened;
    // The opener is swapped for a capture so no desktop program starts. isUrl must be false, so
    // the text goes out as a local path.
    setDesktopOpener([&](const QString& t, bool isUrl) {
        EXPECT_FALSE(isUrl);
        opened = t;
        return true;
    });
    EXPECT_TRUE(open_fp(QStringLiteral("/tmp/some/folder")));
    EXPECT_EQ(opened, QDir::toNativeSeparators(QStringLiteral("/tmp/some/folder")));
    // Resetting the opener keeps later tests from reaching the capture.
    setDesktopOpener({});
    EXPECT_EQ(joinNative(QStringLiteral("/a"), QStringLiteral("b")), QStringLiteral("/a") + QDir::separator() + "b");
    // A base that already ends in a separator gets no second one.
    EXPECT_EQ(joinNative(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
}

TEST(Helpers, ResourcesFallBackToTheWorkingDirectory) {
    TempWorkDir wd;
    // No application object: the working directory is the base.
    EXPECT_EQ(resourcePath(QStringLiteral("gmimg/k.png")), wd.file("gmimg/k.png"));
    // A resource absent under the working directory is reported as missing.
    EXPECT_TRUE(missingResources().contains(QStringLiteral("gmimg/k.png")));
    // The table holds 46 entries, so adding or dropping a resource changes this count.
    EXPECT_EQ(resourceTable().size(), 46);
}

TEST(Helpers, TimeStampFormat) {
    EXPECT_EQ(timeStamp(QDateTime(QDate(2024, 1, 31), QTime(14, 25, 30))), QStringLiteral("20240131_142530"));
    // Every field is zero-padded, so 3:04:05 on January 2 gives 030405 and 0102.
    EXPECT_EQ(timeStamp(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5))), QStringLiteral("20250102_030405"));
}

// State files are read only when they are regular files of a sane size: a FIFO would
// block the start for ever, a huge file would freeze it.
TEST(Helpers, ReadRegularFileRefusesSpecialAndOversizedFiles) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("small", "abc"));
    ASSERT_TRUE(wd.writeText("big", QByteArray(5000, 'x')));
    ASSERT_TRUE(wd.mkpath("folder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(wd.file("fifo")).constData(), 0600), 0);

    const auto small = readRegularFile(wd.file("small"), 100);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(*small, QByteArray("abc"));
    struct Case {
        const char* name;
        qint64 max;
    };
    // Each case fails its own way: 5000 bytes over a limit of 4999, a folder, a FIFO that must not
    // be opened, and a missing path.
    for (const Case& c : {Case{"big", 4999}, Case{"folder", 100}, Case{"fifo", 100}, Case{"missing", 100}}) {
        QString error;
        EXPECT_FALSE(readRegularFile(wd.file(c.name), c.max, &error).has_value()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // The size limit is inclusive, so exactly 5000 bytes with a limit of 5000 is read.
    EXPECT_TRUE(readRegularFile(wd.file("big"), 5000).has_value());
}
