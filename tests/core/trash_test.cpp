// moveToTrash: the freedesktop trash in a private HOME / XDG_DATA_HOME, its info files,
// missing data folders, name clashes, failures that must leave the file in place, and a
// file on another file system.
#include "base/platform.h"
#include "base/seams.h"
#include "base/trash.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>

using namespace glimora;
using glimora::test::entries;
using glimora::test::readAll;
using glimora::test::writeBytes;

namespace {

int modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray expectedInfo(const QString& absPath) {
    return "[Trash Info]\nPath=" + QFile::encodeName(absPath).toPercentEncoding("/")
        + "\nDeletionDate=2025-01-02T03:04:05\n";
}

// A private HOME and data folder for the test, a fixed clock, a working directory that
// must stay untouched. Restores the environment afterwards.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldHome_ = qgetenv("HOME");
        oldData_ = qgetenv("XDG_DATA_HOME");
        hadData_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        ASSERT_TRUE(root_.isValid());
        home_ = root_.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home_));
        pics_ = root_.filePath(QStringLiteral("pics"));
        ASSERT_TRUE(QDir().mkpath(pics_));
        qputenv("HOME", QFile::encodeName(home_));
        qunsetenv("XDG_DATA_HOME");
        setClock([] { return QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)); });
    }
    void TearDown() override {
        setClock({});
        qputenv("HOME", oldHome_);
        if (hadData_)
            qputenv("XDG_DATA_HOME", oldData_);
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_TRUE(entries(cwd_.path()).isEmpty()) << "the working directory was touched: "
                                                    << entries(cwd_.path()).join(' ').toStdString();
    }

    QString picture(const QString& name, const QByteArray& bytes = "picture bytes") {
        const QString p = pics_ + '/' + name;
        EXPECT_TRUE(writeBytes(p, bytes));
        return p;
    }

    test::TempWorkDir cwd_;
    QTemporaryDir root_;
    QString home_, pics_;
    QByteArray oldHome_, oldData_;
    bool hadData_ = false;
};

TEST_F(TrashTest, DataFolderMissingIsCreatedPrivateAndHoldsFileAndInfo) {
    // Neither ~/.local nor ~/.local/share exists yet.
    const QString pic = picture(QStringLiteral("a.jpg"), "AAA");
    ASSERT_FALSE(moveToTrash(pic).failed());

    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    EXPECT_FALSE(QFileInfo::exists(pic));
    EXPECT_EQ(readAll(trash + "/files/a.jpg"), QByteArray("AAA"));
    EXPECT_EQ(readAll(trash + "/info/a.jpg.trashinfo"), expectedInfo(pic));
    for (const QString& dir : {home_ + "/.local", home_ + "/.local/share", trash, trash + "/files", trash + "/info"})
        EXPECT_EQ(modeOf(dir), 0700) << dir.toStdString();
}

TEST_F(TrashTest, XdgDataHomeChoosesTheTrashAndARelativeOneIsIgnored) {
    const QString data = root_.filePath(QStringLiteral("data/deeper"));  // does not exist yet
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString first = picture(QStringLiteral("x.png"));
    ASSERT_FALSE(moveToTrash(first).failed());
    EXPECT_TRUE(QFileInfo::exists(data + "/Trash/files/x.png"));
    EXPECT_TRUE(QFileInfo::exists(data + "/Trash/info/x.png.trashinfo"));
    EXPECT_FALSE(QFileInfo::exists(home_ + "/.local"));

    // A relative value is not a valid XDG path: the home default applies, never the
    // working directory.
    qputenv("XDG_DATA_HOME", "relative/data");
    const QString second = picture(QStringLiteral("y.png"));
    ASSERT_FALSE(moveToTrash(second).failed());
    EXPECT_TRUE(QFileInfo::exists(home_ + "/.local/share/Trash/files/y.png"));
}

TEST_F(TrashTest, OriginalPathIsUrlEncoded) {
    const QString pic = picture(QStringLiteral("b ü%#.jpg"));
    ASSERT_FALSE(moveToTrash(pic).failed());
    const QByteArray info = readAll(home_ + QStringLiteral("/.local/share/Trash/info/b ü%#.jpg.trashinfo"));
    const QByteArray encodedName = "b%20%C3%BC%25%23.jpg";
    EXPECT_TRUE(info.contains("Path=" + QFile::encodeName(pics_) + "/" + encodedName + "\n"))
        << info.toStdString();
    // Decoding gives back the original path exactly.
    const qsizetype start = info.indexOf("Path=") + 5;
    const QByteArray encoded = info.mid(start, info.indexOf('\n', start) - start);
    EXPECT_EQ(QFile::decodeName(QByteArray::fromPercentEncoding(encoded)), pic);
}

TEST_F(TrashTest, SameNameTwiceKeepsBothWithTheirOwnInfo) {
    const QString other = root_.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString first = picture(QStringLiteral("same.jpg"), "first");
    ASSERT_TRUE(writeBytes(other + "/same.jpg", "second"));
    ASSERT_FALSE(moveToTrash(first).failed());
    ASSERT_FALSE(moveToTrash(other + "/same.jpg").failed());

    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    const QStringList files = entries(trash + "/files");
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    QStringList contents;
    for (const QString& f : files) {
        contents << QString::fromLatin1(readAll(trash + "/files/" + f));
        // Each trashed file has its own info, naming the file it came from.
        const QByteArray info = readAll(trash + "/info/" + f + ".trashinfo");
        const QString origin = readAll(trash + "/files/" + f) == "first" ? first : other + "/same.jpg";
        EXPECT_EQ(info, expectedInfo(origin)) << f.toStdString();
    }
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST_F(TrashTest, RelativePathIsTrashedWithItsAbsoluteOrigin) {
    // The picture lies in the working directory and is given relative to it.
    ASSERT_TRUE(writeBytes(cwd_.file(QStringLiteral("rel.gif")), "rel"));
    ASSERT_FALSE(moveToTrash(QStringLiteral("rel.gif")).failed());
    EXPECT_EQ(readAll(home_ + "/.local/share/Trash/info/rel.gif.trashinfo"),
              expectedInfo(cwd_.file(QStringLiteral("rel.gif"))));
}

TEST_F(TrashTest, NothingThereFails) {
    const Failure missing = moveToTrash(pics_ + "/missing.jpg");
    EXPECT_TRUE(missing.is(Failure::Kind::NotFound)) << missing.detail.toStdString();
    EXPECT_EQ(missing.subject, pics_ + "/missing.jpg");
    EXPECT_TRUE(moveToTrash(QString()).is(Failure::Kind::NotFound));
}

TEST_F(TrashTest, UnusableTrashLeavesTheFileInPlace) {
    // info/ is a plain file: the trash cannot be set up.
    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    ASSERT_TRUE(QDir().mkpath(trash + "/files"));
    ASSERT_TRUE(writeBytes(trash + "/info", "not a folder"));
    const QString pic = picture(QStringLiteral("keep.jpg"), "keep");
    EXPECT_TRUE(moveToTrash(pic).failed());
    EXPECT_EQ(readAll(pic), QByteArray("keep"));
    EXPECT_TRUE(entries(trash + "/files").isEmpty());
}

TEST_F(TrashTest, FailedMoveRemovesTheInfoAgain) {
    const QString pic = picture(QStringLiteral("stuck.jpg"), "stuck");
    bool moved = true;
    {
        glimora::test::Unmovable lock(pic);
        if (!lock.ok())
            GTEST_SKIP() << "cannot make a file unmovable here";
        moved = !moveToTrash(pic);
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(readAll(pic), QByteArray("stuck"));
    EXPECT_TRUE(entries(home_ + "/.local/share/Trash/info").isEmpty());
    EXPECT_TRUE(entries(home_ + "/.local/share/Trash/files").isEmpty());
}

// Each way the system may refuse the move itself: across file systems the file is copied
// whole into the home trash and only then removed; where the rename that never replaces
// is missing, the plain rename takes the name the info file holds; any other refusal
// leaves the file where it was and takes the info file back.
TEST_F(TrashTest, EachRefusalOfTheMoveEndsAsItShould) {
    struct Case {
        int refusal;     // what the first rename fails with
        int removal;     // what removing the original fails with (0: works)
        bool moved;
    };
    const Case cases[] = {
        {EXDEV, 0, true},
        {EINVAL, 0, true},
        {ENOSYS, 0, true},
        {EACCES, 0, false},
        {EXDEV, EACCES, false},  // copied, but the original cannot go: the copy goes again
    };
    struct Faults {
        ~Faults() {
            sys::failCall(sys::Call::Rename, 0);
            sys::failCall(sys::Call::Remove, 0);
        }
    } faults;
    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "refusal " << c.refusal << ", removal " << c.removal);
        const QString name = QStringLiteral("p%1.jpg").arg(n++);
        const QString pic = picture(name, name.toUtf8());
        sys::failCall(sys::Call::Rename, c.refusal, 1);
        if (c.removal) sys::failCall(sys::Call::Remove, c.removal, 1);
        const Failure failure = moveToTrash(pic);
        EXPECT_EQ(!failure, c.moved) << failure.detail.toStdString();
        sys::failCall(sys::Call::Rename, 0);
        sys::failCall(sys::Call::Remove, 0);
        if (c.moved) {
            EXPECT_FALSE(QFileInfo::exists(pic));
            EXPECT_EQ(readAll(trash + "/files/" + name), name.toUtf8());
            EXPECT_EQ(readAll(trash + "/info/" + name + ".trashinfo"), expectedInfo(pic));
        } else {
            EXPECT_EQ(failure.subject, pic);
            EXPECT_FALSE(failure.detail.isEmpty());
            EXPECT_EQ(readAll(pic), name.toUtf8());
            EXPECT_FALSE(entries(trash + "/files").contains(name));
            EXPECT_FALSE(entries(trash + "/info").contains(name + ".trashinfo"));
        }
    }
}

// Names near the file system's limit: the name in the trash is shortened (the info file
// needs ".trashinfo" beside it), never cut inside a character, and the info keeps the
// original path, so restoring gives the original name back.
TEST_F(TrashTest, LongNamesAreShortenedInTheTrashAndKeepTheirPath) {
    struct Case {
        const char* what;
        QString name;
        QString ext;
    };
    const Case cases[] = {
        {"246 bytes", QString(242, QLatin1Char('a')) + ".jpg", ".jpg"},
        {"255 bytes", QString(251, QLatin1Char('b')) + ".jpg", ".jpg"},
        {"Chinese, 254 bytes", QString(83, QChar(0x56FE)) + ".jpeg", ".jpeg"},
        {"no extension", QString(255, QLatin1Char('c')), ""},
    };
    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    for (const Case& c : cases) {
        for (const QString& folder : {pics_, root_.filePath(QStringLiteral("twin"))}) {
            const QString pic = folder + '/' + c.name;
            ASSERT_TRUE(writeBytes(pic, c.what)) << c.what;
            const QStringList before = entries(trash + "/files");
            const Failure failure = moveToTrash(pic);
            ASSERT_FALSE(failure) << c.what << ": " << failure.detail.toStdString();
            EXPECT_FALSE(QFileInfo::exists(pic)) << c.what;

            QStringList added = entries(trash + "/files");
            for (const QString& old : before) added.removeOne(old);
            ASSERT_EQ(added.size(), 1) << c.what;
            const QByteArray inTrash = QFile::encodeName(added.first());
            EXPECT_LE(inTrash.size() + 10, 255) << c.what;
            EXPECT_EQ(QFile::encodeName(QFile::decodeName(inTrash)), inTrash) << c.what << ": a character was cut";
            EXPECT_TRUE(added.first().endsWith(c.ext)) << c.what;
            EXPECT_TRUE(c.name.startsWith(added.first().left(20))) << c.what;
            EXPECT_EQ(readAll(trash + "/files/" + added.first()), QByteArray(c.what));
            EXPECT_EQ(readAll(trash + "/info/" + added.first() + ".trashinfo"), expectedInfo(pic)) << c.what;
        }
    }
}

// Runs `body` in a child process that has a tmpfs of its own mounted on `mountPoint` (a
// folder of the test), through private user and mount namespaces: that file system, and
// the top-directory trash made on it, exist only for the child and vanish with it, so
// nothing outside the test's own folders is written. Returns what `body` returned, or
// nothing when such a mount cannot be made on this machine.
std::optional<QByteArray> onPrivateFileSystem(const QString& mountPoint, const std::function<QByteArray()>& body) {
    const QByteArray target = QFile::encodeName(mountPoint);
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(out[0]);
        auto put = [](const char* file, const QByteArray& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            put("/proc/self/setgroups", "deny");
            if (!put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
                || !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
                ::_exit(77);
        } else if (::unshare(CLONE_NEWNS) != 0) {
            ::_exit(77);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("glimora-test", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0)
            ::_exit(77);
        const QByteArray report = body();
        const bool sent = ::write(out[1], report.constData(), size_t(report.size())) == report.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    QByteArray report;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        report.append(buf, n);
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QByteArray("the child process failed");
    return report;
}

// A file on another file system goes to that file system's own trash, or, when that
// cannot be used, is copied into the home trash.
class OtherFileSystemTest : public TrashTest {
protected:
    void SetUp() override {
        TrashTest::SetUp();
        mount_ = root_.filePath(QStringLiteral("mnt"));
        ASSERT_TRUE(QDir().mkpath(mount_));
    }
    // What the child saw, line by line.
    static QByteArray line(const char* key, const QByteArray& value) { return key + QByteArray("=") + value + '\n'; }
    QString mount_;
};

TEST_F(OtherFileSystemTest, GoesToTheTopDirectoryTrash) {
    const QString pic = mount_ + QStringLiteral("/far.jpg");
    const auto report = onPrivateFileSystem(mount_, [&] {
        // Inside the namespace the user is uid 0.
        const QString top = mount_ + QStringLiteral("/.Trash-") + QString::number(::getuid());
        const bool made = writeBytes(pic, "far");
        const bool moved = !moveToTrash(pic);
        return line("made", made ? "yes" : "no") + line("moved", moved ? "yes" : "no")
            + line("left", QFileInfo::exists(pic) ? "yes" : "no") + line("file", readAll(top + "/files/far.jpg"))
            + line("info", readAll(top + "/info/far.jpg.trashinfo"))
            + line("mode", QByteArray::number(modeOf(top), 8));
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*report, line("made", "yes") + line("moved", "yes") + line("left", "no") + line("file", "far")
                           + line("info", expectedInfo(pic)) + line("mode", "700"));
    EXPECT_FALSE(QFileInfo::exists(home_ + "/.local/share/Trash/files/far.jpg"));
    EXPECT_TRUE(entries(mount_).isEmpty()) << "the file system went with the child";
}

TEST_F(OtherFileSystemTest, UnusableTopDirectoryTrashFallsBackToACopyAtHome) {
    const QString pic = mount_ + QStringLiteral("/copied.jpg");
    const auto report = onPrivateFileSystem(mount_, [&] {
        const QString top = mount_ + QStringLiteral("/.Trash-") + QString::number(::getuid());
        const bool made = writeBytes(top, "blocks the top-directory trash") && writeBytes(pic, QByteArray(300000, 'c'));
        const bool moved = !moveToTrash(pic);
        return line("made", made ? "yes" : "no") + line("moved", moved ? "yes" : "no")
            + line("left", QFileInfo::exists(pic) ? "yes" : "no");
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*report, line("made", "yes") + line("moved", "yes") + line("left", "no"));
    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    EXPECT_EQ(readAll(trash + "/files/copied.jpg"), QByteArray(300000, 'c'));
    EXPECT_EQ(readAll(trash + "/info/copied.jpg.trashinfo"), expectedInfo(pic));
}

// A copy into the home trash cut short (the process killed as it writes: its file size
// limit passed) leaves no half-written file in the trash; the original stays where it was.
TEST_F(OtherFileSystemTest, ACopyCutShortLeavesNoHalfFileInTheTrash) {
    const QString pic = mount_ + QStringLiteral("/cut.jpg");
    const auto report = onPrivateFileSystem(mount_, [&] {
        const QString top = mount_ + QStringLiteral("/.Trash-") + QString::number(::getuid());
        const bool made = writeBytes(top, "blocks the top-directory trash") && writeBytes(pic, QByteArray(300000, 'c'));
        fflush(nullptr);
        const pid_t writer = ::fork();
        if (writer == 0) {
            const rlimit limit{100000, 100000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            (void)moveToTrash(pic);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(writer, &status, 0);
        return line("made", made ? "yes" : "no") +
               line("killed", WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ ? "yes" : "no") +
               line("left", readAll(pic) == QByteArray(300000, 'c') ? "yes" : "no");
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*report, line("made", "yes") + line("killed", "yes") + line("left", "yes"));
    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    EXPECT_FALSE(QFileInfo::exists(trash + "/files/cut.jpg")) << "a half-written copy";
    EXPECT_TRUE(entries(trash + "/files").isEmpty()) << entries(trash + "/files").join(' ').toStdString();
}

}  // namespace
