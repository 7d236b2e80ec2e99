// The platform interface in its own terms: the system's failures reach the program as
// kinds it acts on (and the raw number for the log), the open modes do what they say,
// folders are made level by level, and the writer's choices that hang on a kind of
// failure (a file system without unnamed files) hold when the system fails it.
#include "base/atomicfile.h"
#include "base/platform.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

using namespace glimora;
using glimora::test::entries;
using glimora::test::readAll;
using glimora::test::TempWorkDir;
using K = sys::Error::Kind;

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Clears every failure a test asked of the system, however the test ends.
struct Faults {
    ~Faults() {
        for (int c = 0; c < int(sys::Call::Count); ++c) sys::failCall(sys::Call(c), 0);
    }
};

// A descriptor closed at the end of the scope.
struct Fd {
    explicit Fd(const sys::Result<int>& r) : fd(r ? *r : -1) {}
    ~Fd() {
        if (fd >= 0) sys::close(fd);
    }
    int fd;
};

}  // namespace

// Every system number the program tells apart arrives as its kind, with the number kept
// for the log; an injected failure counts down and the call works again afterwards.
TEST(PlatformErrors, EachSystemNumberArrivesAsItsKind) {
    struct Case {
        int code;
        K kind;
    };
    const Case cases[] = {
        {EEXIST, K::Exists},          {ENOENT, K::NotFound},        {ELOOP, K::IsLink},
        {ENOTDIR, K::NotFolder},      {EISDIR, K::IsFolder},        {ENOTEMPTY, K::NotEmpty},
        {ENOSPC, K::NoSpace},         {EDQUOT, K::NoSpace},         {EFBIG, K::NoSpace},
        {EACCES, K::Permission},      {EPERM, K::NotPermitted},     {EROFS, K::ReadOnly},
        {ENAMETOOLONG, K::NameTooLong}, {EWOULDBLOCK, K::Busy},     {EINTR, K::Interrupted},
        {EOPNOTSUPP, K::Unsupported}, {ENOSYS, K::Unsupported},     {EINVAL, K::Invalid},
        {EXDEV, K::CrossDevice},      {EMLINK, K::TooManyLinks},    {EBADF, K::NotOpen},
        {EIO, K::Io},                 {EPIPE, K::Other},            {ENXIO, K::Other},
    };
    Faults faults;
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("f", "x"));
    const Fd f(sys::open(native(wd.file("f")), sys::Open::Read));
    ASSERT_GE(f.fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        sys::failCall(sys::Call::Sync, c.code, 1);
        const sys::Status synced = sys::sync(f.fd);
        ASSERT_FALSE(synced.ok());
        EXPECT_STREQ(sys::Error::nameOf(synced.error().kind()), sys::Error::nameOf(c.kind));
        EXPECT_EQ(synced.error().code(), c.code);
        EXPECT_FALSE(synced.error().text().isEmpty());
        EXPECT_TRUE(sys::sync(f.fd).ok()) << "the failure was asked for once only";
    }
}

// The real system's failures, not injected ones, through the calls that meet them: each
// open mode and folder call fails with the kind the program acts on.
TEST(PlatformErrors, RealFailuresArriveAsTheirKinds) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("file", "x"));
    ASSERT_TRUE(wd.mkpath("full"));
    ASSERT_TRUE(wd.writeText("full/inside", "x"));
    ASSERT_EQ(::symlink("full", QFile::encodeName(wd.file("link")).constData()), 0);
    const QByteArray dir = native(wd.path());
    using O = sys::Open;
    struct Case {
        const char* what;
        std::function<sys::Status()> call;
        K kind;
    };
    const auto opened = [](const sys::Result<int>& r) -> sys::Status {
        if (r) sys::close(*r);
        return r ? sys::Status() : sys::Status(r.error());
    };
    const Case cases[] = {
        {"a missing file", [&] { return opened(sys::open(dir + "/missing", O::Read)); }, K::NotFound},
        {"a link not followed", [&] { return opened(sys::open(dir + "/link", O::Read | O::NoFollow)); }, K::IsLink},
        {"a file as a folder", [&] { return opened(sys::open(dir + "/file", O::Read | O::Folder)); }, K::NotFolder},
        // Linux answers a folder asked for without following a link with "not a folder".
        {"a folder through a link", [&] { return opened(sys::openFolderAt(-1, dir + "/link")); }, K::NotFolder},
        {"a new file over one", [&] { return opened(sys::open(dir + "/file", O::Write | O::CreateNew, 0644)); },
         K::Exists},
        {"a new file over a link", [&] { return opened(sys::open(dir + "/link", O::Write | O::CreateNew, 0644)); },
         K::Exists},
        {"a folder over a file", [&] { return sys::makeFolderAt(-1, dir + "/file"); }, K::Exists},
        {"a full folder removed", [&] { return sys::removeFolderAt(-1, dir + "/full"); }, K::NotEmpty},
        {"a folder removed as a file", [&] { return sys::remove(dir + "/full"); }, K::IsFolder},
        {"a rename onto a name", [&] { return sys::renameNoReplace(-1, dir + "/file", -1, dir + "/link"); },
         K::Exists},
        {"a second name taken", [&] { return sys::link(dir + "/file", dir + "/link"); }, K::Exists},
        {"a status of nothing", [&] { return sys::Status(sys::nameStatus(dir + "/missing").error()); }, K::NotFound},
        {"a listing of a file", [&] { return sys::listNames(dir + "/file", [](std::string_view) { return true; }); },
         K::NotFolder},
    };
    for (const Case& c : cases) {
        const sys::Status s = c.call();
        EXPECT_STREQ(sys::Error::nameOf(s.error().kind()), sys::Error::nameOf(c.kind)) << c.what;
    }
    // Nothing above changed what was there.
    EXPECT_EQ(readAll(wd.file("file")), QByteArray("x"));
    EXPECT_EQ(readAll(wd.file("link/inside")), QByteArray("x"));
}

// A lock already held elsewhere is Busy, not a failure of the file.
TEST(PlatformErrors, AHeldLockIsBusy) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("lock", ""));
    const Fd first(sys::open(native(wd.file("lock")), sys::Open::Read));
    const Fd second(sys::open(native(wd.file("lock")), sys::Open::Read));
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(sys::lockExclusive(first.fd).ok());
    EXPECT_TRUE(sys::lockExclusive(second.fd).failedWith(K::Busy));
}

// Reading from a FIFO nobody writes: the opening does not wait, and the descriptor is
// the FIFO's (status says it is no regular file, which is what readers check next).
TEST(PlatformOpen, OpeningToReadNeverWaitsForAWriter) {
    TempWorkDir wd;
    ASSERT_EQ(::mkfifo(QFile::encodeName(wd.file("fifo")).constData(), 0600), 0);
    const Fd fifo(sys::openToRead(native(wd.file("fifo"))));
    ASSERT_GE(fifo.fd, 0);
    const sys::Result<sys::FileStatus> st = sys::status(fifo.fd);
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->regular);
    EXPECT_FALSE(st->directory);
}

// Folders made level by level: missing levels are made, an existing folder (or a link to
// one on the way) is fine, a file in the way says how it stands in the way.
TEST(PlatformFolders, MakeFoldersMakesEveryMissingLevel) {
    struct Case {
        const char* path;
        K result;        // None: made (or there)
        bool folderAfter;
    };
    const Case cases[] = {
        {"a/b/c", K::None, true},
        {"a/b/c/", K::None, true},      // a trailing separator
        {"a//b/d", K::None, true},      // an empty level
        {"a", K::None, true},           // there already
        {"viaLink/new", K::None, true},  // a link to a folder on the way is followed
        {"file", K::Exists, false},     // a file of that very name
        {"file/below", K::NotFolder, false},
        {"", K::NotFound, false},
    };
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("file", "x"));
    ASSERT_TRUE(wd.mkpath("target"));
    ASSERT_EQ(::symlink("target", QFile::encodeName(wd.file("viaLink")).constData()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Relative paths: from the working directory, which is the test's folder.
        const sys::Status made = sys::makeFolders(c.path);
        EXPECT_STREQ(sys::Error::nameOf(made.error().kind()), sys::Error::nameOf(c.result));
        if (c.folderAfter) {
            const sys::Result<sys::FileStatus> st = sys::pathStatus(c.path);
            EXPECT_TRUE(st && st->directory);
        }
    }
    EXPECT_TRUE(QFileInfo(wd.file("target/new")).isDir());
    EXPECT_EQ(readAll(wd.file("file")), QByteArray("x"));
}

// A folder made with the mode asked, as far as the umask allows.
TEST(PlatformFolders, MakeFoldersGivesTheModeAsked) {
    TempWorkDir wd;
    ASSERT_TRUE(sys::makeFolders(native(wd.file("p/q")), 0700).ok());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(wd.file("p/q")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

// Only a file system without unnamed files gets a named temporary: the write still
// succeeds there. A refusal for any other reason (a folder not writable, a full disk) is
// the write's failure, with its kind, and leaves nothing behind.
TEST(PlatformWriter, AnUnnamedTemporaryFallsBackOnlyWhereTheFileSystemHasNone) {
    struct Case {
        int code;
        bool written;
        K kind;  // of the failure when not written
    };
    const Case cases[] = {
        {EOPNOTSUPP, true, K::None}, {EISDIR, true, K::None},        {EINVAL, true, K::None},
        {ENOSYS, true, K::None},     {EACCES, false, K::Permission}, {ENOSPC, false, K::NoSpace},
        {EROFS, false, K::ReadOnly},
    };
    Faults faults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TempWorkDir wd;
        const Folder folder = Folder::open(wd.path());
        ASSERT_TRUE(folder.isOpen());
        sys::failCall(sys::Call::Unnamed, c.code, 1);
        {
            TempFile tmp(folder);
            EXPECT_EQ(tmp.isOpen(), c.written);
            if (c.written) {
                EXPECT_TRUE(tmp.isNamed()) << "a named temporary stands in";
                ASSERT_TRUE(tmp.write("data") && tmp.finish() && tmp.replace(wd.file("out")));
            } else {
                EXPECT_STREQ(sys::Error::nameOf(tmp.error().kind()), sys::Error::nameOf(c.kind));
                EXPECT_FALSE(tmp.errorString().isEmpty());
            }
        }
        EXPECT_EQ(entries(wd.path()), c.written ? QStringList{"out"} : QStringList{});
        if (c.written) EXPECT_EQ(readAll(wd.file("out")), QByteArray("data"));
    }
}
