// The shared helpers: folder creation, emptying, whole-file writes, suffixes, resources.
#include "base/atomicfile.h"
#include "base/resources.h"
#include "base/values.h"
#include "base/files.h"
#include "base/seams.h"
#include "base/platform.h"
#include "library/toolsettings.h"
#include "library/imagelist.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <csignal>

#include <cstring>

using namespace glimora;
using glimora::test::entries;
using glimora::test::leftoverOfAKilledWriter;
using glimora::test::readAll;
using glimora::test::TempWorkDir;

TEST(Helpers, MkdirTrimsAndRefusesExistingNames) {
    TempWorkDir wd;
    EXPECT_TRUE(mkdir(QStringLiteral("  made/inner//  ")));
    EXPECT_TRUE(QFileInfo(wd.file("made/inner")).isDir());
    EXPECT_TRUE(mkdir(QStringLiteral(" back\\\\ ")));
    EXPECT_TRUE(QFileInfo(wd.file("back")).isDir());
    EXPECT_FALSE(mkdir(QStringLiteral("made/inner")));
    ASSERT_TRUE(wd.writeText("afile", "x"));
    EXPECT_FALSE(mkdir(QStringLiteral("afile")));
    EXPECT_TRUE(QFileInfo(wd.file("afile")).isFile());
}

TEST(Helpers, DeleteDirsRemovesFilesAndEmptySubfoldersButKeepsTheTop) {
    TempWorkDir wd;
    wd.mkpath("c/empty");
    wd.mkpath("c/full/deeper");
    for (const char* f : {"c/1.jpg", "c/.hidden", "c/full/2.jpg", "c/full/deeper/3.jpg"}) ASSERT_TRUE(wd.writeText(f, "x"));
    delete_dirs(wd.file("c"));
    EXPECT_TRUE(QFileInfo(wd.file("c")).isDir());
    QStringList left;
    for (const QString& e : QDir(wd.file("c")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) left << e;
    EXPECT_EQ(left, QStringList{"full"});
    EXPECT_TRUE(QDir(wd.file("c/full")).isEmpty(QDir::Files | QDir::Hidden));
    delete_dirs(wd.file("not-there"));  // nothing to do, nothing thrown
}

TEST(Helpers, WriteFileAtomicReplacesWholeAndLeavesNoTemporary) {
    TempWorkDir wd;
    ASSERT_TRUE(writeFileAtomic(wd.file("f"), "first version"));
    ASSERT_TRUE(writeFileAtomic(wd.file("f"), "2"));
    QFile f(wd.file("f"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("2"));
    EXPECT_EQ(QDir(wd.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f"});
    const sys::Status missing = writeFileAtomic(wd.file("no/such/folder/f"), "x");
    EXPECT_TRUE(missing.failedWith(sys::Error::Kind::NotFound)) << missing.error().text().toStdString();
}

// The temporary has a short name of its own: a name at the file system's limit works.
TEST(Helpers, WriteFileAtomicTakesNamesAtTheLengthLimit) {
    TempWorkDir wd;
    const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".png");
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    const sys::Status written = writeFileAtomic(wd.file(name), "png");
    EXPECT_TRUE(written) << written.error().text().toStdString();
    EXPECT_EQ(readAll(wd.file(name)), QByteArray("png"));
    EXPECT_EQ(entries(wd.path()), QStringList{name});
}

// Temporaries left by a killed writer go when the folder is next cleaned. One that a
// writer still holds stays, and so does every file that is not provably such a leftover:
// a user's file of the very same shape, a second link to a leftover, a copy of one with
// its tag, a file of the shape of earlier versions' temporaries.
TEST(Helpers, OnlyProvenLeftoverTemporariesGo) {
    TempWorkDir wd;
    TempFile live(wd.path(), TempFile::Kind::Named);
    ASSERT_TRUE(live.isOpen()) << live.errorString().toStdString();
    ASSERT_TRUE(live.write("in progress"));
    const QString liveName = QFileInfo(live.path()).fileName();
    ASSERT_TRUE(liveName.startsWith(QLatin1String(".glimora-")));
    const QString leftover = leftoverOfAKilledWriter(wd.path());
    ASSERT_FALSE(leftover.isEmpty());
    if (::getxattr(QFile::encodeName(wd.file(leftover)).constData(), "user.glimora", nullptr, 0) <= 0)
        GTEST_SKIP() << "this file system keeps no extended attributes: leftovers stay there";

    for (const char* name : {".glimora-0a1b2c3d.tmp", ".glimora-merge-zzzzzz.png", ".old.jpg.part3", "keep.jpg"})
        ASSERT_TRUE(wd.writeText(QString::fromLatin1(name), "user's"));
    // A second leftover, and a hard link to it under another name of the shape.
    const QString linked = leftoverOfAKilledWriter(wd.path());
    ASSERT_EQ(::link(QFile::encodeName(wd.file(linked)).constData(),
                     QFile::encodeName(wd.file(".glimora-cccccccc.tmp")).constData()), 0);
    // The user's copy of a leftover, tag and all.
    ASSERT_TRUE(wd.writeText(".glimora-copycopy.tmp", "copy"));
    char tag[256];
    const ssize_t n = ::getxattr(QFile::encodeName(wd.file(leftover)).constData(), "user.glimora", tag, sizeof tag);
    ASSERT_GT(n, 0);
    ASSERT_EQ(::setxattr(QFile::encodeName(wd.file(".glimora-copycopy.tmp")).constData(), "user.glimora", tag,
                         size_t(n), 0), 0);

    EXPECT_EQ(removeStaleTemporaries(wd.path()), 1);
    QStringList expected = {liveName,
                            linked,
                            QStringLiteral(".glimora-0a1b2c3d.tmp"),
                            QStringLiteral(".glimora-cccccccc.tmp"),
                            QStringLiteral(".glimora-copycopy.tmp"),
                            QStringLiteral(".glimora-merge-zzzzzz.png"),
                            QStringLiteral(".old.jpg.part3"),
                            QStringLiteral("keep.jpg")};
    expected.sort();
    EXPECT_EQ(entries(wd.path()), expected);
    EXPECT_EQ(readAll(wd.file(".glimora-0a1b2c3d.tmp")), QByteArray("user's"));

    // The writer finishes normally after the cleanup, and its file is no temporary then.
    ASSERT_TRUE(live.finish());
    ASSERT_TRUE(live.replace(wd.file("done")));
    EXPECT_EQ(readAll(wd.file("done")), QByteArray("in progress"));
    EXPECT_LT(::getxattr(QFile::encodeName(wd.file("done")).constData(), "user.glimora", nullptr, 0), 0);
}

// A writer whose folder is swapped for a link after it began writes into the folder it
// opened, never through the link.
TEST(Helpers, AFolderSwappedForALinkMidWriteIsNotWrittenThrough) {
    for (const TempFile::Kind kind : {TempFile::Kind::Unnamed, TempFile::Kind::Named}) {
        TempWorkDir wd;
        ASSERT_TRUE(wd.mkpath("out"));
        ASSERT_TRUE(wd.mkpath("users"));
        ASSERT_TRUE(wd.writeText("users/0.png", "user's"));
        TempFile tmp(wd.file("out"), kind);
        ASSERT_TRUE(tmp.isOpen());
        ASSERT_TRUE(tmp.write("page"));
        ASSERT_EQ(::rename(QFile::encodeName(wd.file("out")).constData(),
                           QFile::encodeName(wd.file("moved")).constData()), 0);
        ASSERT_EQ(::symlink("users", QFile::encodeName(wd.file("out")).constData()), 0);
        ASSERT_TRUE(tmp.finish());
        ASSERT_TRUE(tmp.replace(wd.file("out/0.png"))) << tmp.errorString().toStdString();
        EXPECT_EQ(readAll(wd.file("users/0.png")), QByteArray("user's"));
        EXPECT_EQ(readAll(wd.file("moved/0.png")), QByteArray("page"));
    }
}

TEST(Helpers, WholeNumbersAreRangeCheckedBeforeTheyAreConverted) {
    struct Case {
        double value;
        std::optional<int> expected;
    };
    const Case cases[] = {{0, 0},
                          {-5, -5},
                          {100, 100},
                          {100.5, std::nullopt},
                          {101, std::nullopt},
                          {-6, std::nullopt},
                          {1e300, std::nullopt},
                          {-1e300, std::nullopt},
                          {9.3e18, std::nullopt},
                          {2147483648.0, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(wholeNumber(c.value, -5, 100), c.expected) << c.value;

    const qint64 big = qint64(1) << 53;
    EXPECT_EQ(wholeNumber64(double(big), 0, INT64_MAX), big);
    EXPECT_EQ(wholeNumber64(-1, -1, 0), qint64(-1));
    for (const double out : {9.3e18, 1e300, -1e300, 2.0 * double(big), 0.5})
        EXPECT_FALSE(wholeNumber64(out, INT64_MIN, INT64_MAX).has_value()) << out;
    EXPECT_FALSE(wholeNumber64(-1, 0, 10).has_value());
}

TEST(Helpers, Utf8PrefixNeverCutsACharacter) {
    const QByteArray word = QStringLiteral("a图片").toUtf8();  // 1 + 3 + 3 bytes
    EXPECT_EQ(utf8Prefix(word, 7), word);
    EXPECT_EQ(utf8Prefix(word, 6), QStringLiteral("a图").toUtf8());
    EXPECT_EQ(utf8Prefix(word, 4), QStringLiteral("a图").toUtf8());
    EXPECT_EQ(utf8Prefix(word, 3), QByteArray("a"));
    EXPECT_EQ(utf8Prefix(word, 0), QByteArray());
}

TEST(Helpers, PictureSuffixes) {
    for (const char* yes : {"a.jpg", "A.JPG", "b.JpEg", "c.png", "d.gif", "e.bmp", "f.tif", "/x/y.PNG", "g.webp",
                            "h.HEIC", "i.heif", "j.Avif", "k.jxl", "l.JXL"})
        EXPECT_TRUE(hasPictureSuffix(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"a.tiff", "a.TIFF", "a.jpg.txt", "jpg", "a.heics", "a.avi", "a.jxlx", "a."})
        EXPECT_FALSE(hasPictureSuffix(QString::fromLatin1(no))) << no;
}

TEST(Helpers, OpenFpMakesSeparatorsNativeAndJoinUsesThem) {
    QString opened;
    setDesktopOpener([&](const QString& t, bool isUrl) {
        EXPECT_FALSE(isUrl);
        opened = t;
        return true;
    });
    EXPECT_TRUE(open_fp(QStringLiteral("/tmp/some/folder")));
    EXPECT_EQ(opened, QDir::toNativeSeparators(QStringLiteral("/tmp/some/folder")));
    setDesktopOpener({});
    EXPECT_EQ(joinNative(QStringLiteral("/a"), QStringLiteral("b")), QStringLiteral("/a") + QDir::separator() + "b");
    EXPECT_EQ(joinNative(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
}

TEST(Helpers, ResourcesFallBackToTheWorkingDirectory) {
    TempWorkDir wd;
    // No application object: the working directory is the base.
    EXPECT_EQ(resourcePath(QStringLiteral("gmimg/k.png")), wd.file("gmimg/k.png"));
    EXPECT_TRUE(missingResources().contains(QStringLiteral("gmimg/k.png")));
    EXPECT_EQ(resourceTable().size(), 46);
}

TEST(Helpers, TimeStampFormat) {
    EXPECT_EQ(timeStamp(QDateTime(QDate(2024, 1, 31), QTime(14, 25, 30))), QStringLiteral("20240131_142530"));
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
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(*small, QByteArray("abc"));
    // The kind tells the callers apart what they do next: a missing file is made anew,
    // anything else is left alone.
    struct Case {
        const char* name;
        qint64 max;
        Failure::Kind kind;
    };
    for (const Case& c : {Case{"big", 4999, Failure::Kind::TooLarge}, Case{"folder", 100, Failure::Kind::Unsupported},
                          Case{"fifo", 100, Failure::Kind::Unsupported}, Case{"missing", 100, Failure::Kind::NotFound}}) {
        const Outcome<QByteArray> read = readRegularFile(wd.file(c.name), c.max);
        EXPECT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.failure().kind, c.kind) << c.name << ": " << read.failure().detail.toStdString();
        EXPECT_EQ(read.failure().subject, wd.file(c.name)) << c.name;
        EXPECT_TRUE(read->isEmpty()) << c.name;
    }
    EXPECT_TRUE(readRegularFile(wd.file("big"), 5000).ok());
}

// What a writer leaves in its folder when the process ends in the middle of the write:
// killed outright, or ended by SIGINT/SIGTERM/SIGHUP. The child writes half a file and
// then the signal arrives.
struct KilledWriterCase {
    const char* name;
    TempFile::Kind kind;
    int signal;
    bool leavesAFile;  // before the next run into that folder
};

class KilledWriter : public ::testing::TestWithParam<KilledWriterCase> {};

TEST_P(KilledWriter, LeavesNothingOnceTheNextRunHasCleaned) {
    const KilledWriterCase c = GetParam();
    TempWorkDir wd;
    fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        removeTemporariesOnSignals();
        TempFile tmp(wd.path(), c.kind);
        if (!tmp.isOpen() || !tmp.write(QByteArray(100000, 'x'))) ::_exit(3);
        ::raise(c.signal);
        ::_exit(4);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(entries(wd.path()).size(), c.leavesAFile ? 1 : 0) << entries(wd.path()).join(' ').toStdString();
    removeStaleTemporaries(wd.path());
    EXPECT_TRUE(entries(wd.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KilledWriter,
    ::testing::Values(KilledWriterCase{"UnnamedKilled", TempFile::Kind::Unnamed, SIGKILL, false},
                      KilledWriterCase{"NamedKilled", TempFile::Kind::Named, SIGKILL, true},
                      KilledWriterCase{"NamedInterrupted", TempFile::Kind::Named, SIGINT, false},
                      KilledWriterCase{"NamedTerminated", TempFile::Kind::Named, SIGTERM, false},
                      KilledWriterCase{"NamedHungUp", TempFile::Kind::Named, SIGHUP, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the folder allows it, the file has no name until it is complete; written whole
// both ways, and a link at the final name is replaced as a link.
TEST(Helpers, UnnamedAndNamedTemporariesWriteTheSameFile) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        TempWorkDir wd;
        setUnnamedTemporariesAllowed(unnamed);
        TempFile tmp(wd.path());
        ASSERT_TRUE(tmp.isOpen()) << tmp.errorString().toStdString();
        EXPECT_EQ(tmp.isNamed(), !unnamed);
        EXPECT_EQ(entries(wd.path()).size(), unnamed ? 0 : 1);
        ASSERT_TRUE(tmp.write("whole"));
        ASSERT_TRUE(tmp.finish());
        ASSERT_TRUE(QFile::link(wd.file("elsewhere"), wd.file("out")));
        ASSERT_TRUE(tmp.replace(wd.file("out")));
        EXPECT_FALSE(QFileInfo(wd.file("out")).isSymLink());
        EXPECT_EQ(readAll(wd.file("out")), QByteArray("whole"));
        EXPECT_FALSE(QFileInfo::exists(wd.file("elsewhere")));
        EXPECT_EQ(entries(wd.path()), QStringList{"out"});
        setUnnamedTemporariesAllowed(true);
    }
}

// A new file never replaces one: the next free name is taken, and the name given back is
// the one written. Each case lists the names there before, then the names two writes get.
TEST(Helpers, NewFilesTakeTheNextFreeName) {
    const struct {
        QStringList taken;
        QStringList expected;
    } cases[] = {
        {{}, {"a.b.png", "a.b_1.png"}},
        {{"a.b.png"}, {"a.b_1.png", "a.b_2.png"}},
        {{"a.b.png", "a.b_1.png"}, {"a.b_2.png", "a.b_3.png"}},
        {{"a.b.png", "a.b_2.png"}, {"a.b_1.png", "a.b_3.png"}},
    };
    for (const bool unnamed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((unnamed ? "unnamed, taken: " : "named, taken: ") + c.taken.join(' ').toStdString());
            TempWorkDir wd;
            setUnnamedTemporariesAllowed(unnamed);
            for (const QString& name : c.taken) ASSERT_TRUE(wd.writeText(name, "user's " + name.toUtf8()));
            const QString first = writeNewFile(wd.file("a.b.png"), "one").value();
            const QString second = writeNewFile(wd.file("a.b.png"), "two").value();
            setUnnamedTemporariesAllowed(true);
            EXPECT_EQ(first, wd.file(c.expected[0]));
            EXPECT_EQ(second, wd.file(c.expected[1]));
            for (const QString& name : c.taken) EXPECT_EQ(readAll(wd.file(name)), "user's " + name.toUtf8());
            EXPECT_EQ(readAll(first), QByteArray("one"));
            EXPECT_EQ(readAll(second), QByteArray("two"));
            EXPECT_EQ(entries(wd.path()).size(), c.taken.size() + 2);
        }
    }
}

// ---- The writer when the system fails it --------------------------------------------

namespace {

// Clears what a test asked of the system and the writer, however the test ends.
struct WriterFaults {
    ~WriterFaults() {
        sys::failCall(sys::Call::Sync, 0);
        sys::failCall(sys::Call::Link, 0);
        setUnnamedTemporariesAllowed(true);
        setTemporaryNameSource({});
    }
};

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }

}  // namespace

// The data reaches the disk before its name appears: a failing sync is an error, and the
// file of that name, and the folder, stay as they were.
TEST(Writer, AFailingSyncLeavesEverythingAsItWas) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        WriterFaults faults;
        TempWorkDir wd;
        setUnnamedTemporariesAllowed(unnamed);
        ASSERT_TRUE(wd.writeText("state", "old"));
        sys::failCall(sys::Call::Sync, EIO);
        EXPECT_TRUE(writeFileAtomic(wd.file("state"), "new").failedWith(sys::Error::Kind::Io));
        const sys::Result<QString> fresh = writeNewFile(wd.file("new.png"), "new");
        EXPECT_TRUE(fresh.failedWith(sys::Error::Kind::Io));
        EXPECT_TRUE(fresh->isEmpty());
        EXPECT_EQ(readAll(wd.file("state")), QByteArray("old"));
        EXPECT_EQ(entries(wd.path()), QStringList{"state"});
    }
}

// A named temporary is made new: a file that already has the name it drew stays
// byte-identical, and the write takes another name.
TEST(Writer, ANamedTemporaryNeverClobbersAFileOfItsName) {
    WriterFaults faults;
    TempWorkDir wd;
    setUnnamedTemporariesAllowed(false);
    ASSERT_TRUE(wd.writeText(".glimora-aaaaaaaa.tmp", "user's"));
    QList<QByteArray> names = {"aaaaaaaa", "bbbbbbbb"};
    setTemporaryNameSource([&names] { return names.isEmpty() ? QByteArray() : names.takeFirst(); });
    const sys::Status written = writeFileAtomic(wd.file("state"), "new");
    ASSERT_TRUE(written) << written.error().text().toStdString();
    EXPECT_TRUE(names.isEmpty()) << "a second name was drawn";
    EXPECT_EQ(readAll(wd.file(".glimora-aaaaaaaa.tmp")), QByteArray("user's"));
    EXPECT_EQ(readAll(wd.file("state")), QByteArray("new"));
    EXPECT_EQ(entries(wd.path()), QStringList({".glimora-aaaaaaaa.tmp", "state"}));
}

// On a file system without hard links a new file is placed by a rename that never
// replaces: a taken name is "exists" and its file stays; a free one is written.
TEST(Writer, WithoutHardLinksANewFileStillNeverReplacesOne) {
    WriterFaults faults;
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("taken.png", "user's"));
    sys::failCall(sys::Call::Link, EPERM);
    TempFile tmp(wd.path(), TempFile::Kind::Named);
    ASSERT_TRUE(tmp.isOpen() && tmp.write("new") && tmp.finish());
    EXPECT_EQ(tmp.placeNew(wd.file("taken.png")), TempFile::Placed::Exists);
    EXPECT_EQ(readAll(wd.file("taken.png")), QByteArray("user's"));
    EXPECT_EQ(tmp.placeNew(wd.file("free.png")), TempFile::Placed::Done);
    EXPECT_EQ(readAll(wd.file("free.png")), QByteArray("new"));
    setUnnamedTemporariesAllowed(false);
    EXPECT_EQ(writeNewFile(wd.file("taken.png"), "next").value(), wd.file("taken_1.png"));
    EXPECT_EQ(readAll(wd.file("taken.png")), QByteArray("user's"));
}

// A file written again keeps the permissions the user gave it.
TEST(Writer, ARewrittenFileKeepsItsPermissions) {
    for (const bool unnamed : {true, false}) {
        WriterFaults faults;
        TempWorkDir wd;
        setUnnamedTemporariesAllowed(unnamed);
        ASSERT_TRUE(wd.writeText("config.ini", "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(wd.file("config.ini")).constData(), 0600), 0);
        ASSERT_TRUE(writeFileAtomic(wd.file("config.ini"), "new"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(wd.file("config.ini")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << (unnamed ? "unnamed" : "named");
    }
}

// No write, failed or not, leaves a descriptor open.
TEST(Writer, NoDescriptorIsLeftOpen) {
    WriterFaults faults;
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("taken.png", "user's"));
    const int before = openDescriptors();
    for (const bool unnamed : {true, false}) {
        setUnnamedTemporariesAllowed(unnamed);
        EXPECT_TRUE(writeFileAtomic(wd.file("state"), "x"));
        EXPECT_FALSE(writeFileAtomic(wd.file("missing/state"), "x"));
        EXPECT_FALSE(writeNewFile(wd.file("taken.png"), "x")->isEmpty());
        sys::failCall(sys::Call::Sync, EIO);
        EXPECT_FALSE(writeFileAtomic(wd.file("state"), "x"));
        sys::failCall(sys::Call::Sync, 0);
        EXPECT_TRUE(readRegularFile(wd.file("state"), 100).ok());
        removeStaleTemporaries(wd.path());
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The tools' set-up raises the soft limit on open files to the hard one (a merged row
// keeps every picture open).
TEST(Writer, SetUpRaisesTheOpenFileLimitToTheHardOne) {
    fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 64) ::_exit(3);
        const rlimit lowered{64, lim.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(4);
        applyToolSettings();
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        const rlim_t wanted = lim.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : lim.rlim_max;
        ::_exit(now.rlim_cur == wanted ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no room under the hard limit, 4: cannot lower, 5: not raised";
}
