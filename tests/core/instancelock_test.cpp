// One copy per working directory: the lock file, a second holder, a lock left by a copy
// that died, broken lock files, and things in the lock file's place.
#include "base/instancelock.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace glimora;
using glimora::test::TempWorkDir;

namespace {

qint64 ownerPid(const QString& path) {
    QLockFile reader(path);
    qint64 pid = 0;
    QString host, app;
    return reader.getLockInfo(&pid, &host, &app) ? pid : -1;
}

bool setAge(const QString& path, int seconds) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    return f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime);
}

}  // namespace

TEST(InstanceLock, OneHolderPerFolder) {
    TempWorkDir wd;
    const QString path = wd.file(InstanceLock::kFileName);
    {
        InstanceLock first;  // the working directory
        EXPECT_EQ(first.path(), path);
        ASSERT_EQ(first.acquire(), InstanceLock::Result::Acquired);
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(ownerPid(path), qint64(getpid()));

        InstanceLock second(wd.path());
        EXPECT_EQ(second.acquire(), InstanceLock::Result::HeldByAnother);
        EXPECT_TRUE(QFileInfo(path).isFile());  // the holder's lock stays

        // Another folder is another lock.
        ASSERT_TRUE(wd.mkpath("other"));
        InstanceLock elsewhere(wd.file("other"));
        EXPECT_EQ(elsewhere.acquire(), InstanceLock::Result::Acquired);
    }
    EXPECT_FALSE(QFileInfo::exists(path));  // released when its holder ends
    InstanceLock later;
    EXPECT_EQ(later.acquire(), InstanceLock::Result::Acquired);
}

TEST(InstanceLock, LockOfACopyThatDiedIsTakenOver) {
    TempWorkDir wd;
    const QString path = wd.file(InstanceLock::kFileName);
    // A copy takes the lock and ends without releasing it, as a crash or a kill leaves it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock;
        _exit(lock.acquire() == InstanceLock::Result::Acquired ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo(path).isFile());
    ASSERT_EQ(ownerPid(path), qint64(child));

    InstanceLock next;
    EXPECT_EQ(next.acquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(ownerPid(path), qint64(getpid()));
}

struct BrokenLock {
    const char* name;
    QByteArray content;
    int ageSeconds;
    InstanceLock::Result expected;
};

void PrintTo(const BrokenLock& c, std::ostream* os) {
    *os << c.name;
}

class BrokenLocks : public ::testing::TestWithParam<BrokenLock> {};

TEST_P(BrokenLocks, AreTakenOverOnceOld) {
    const BrokenLock& c = GetParam();
    TempWorkDir wd;
    const QString path = wd.file(InstanceLock::kFileName);
    ASSERT_TRUE(wd.writeText(InstanceLock::kFileName, c.content));
    ASSERT_TRUE(setAge(path, c.ageSeconds));

    InstanceLock lock;
    EXPECT_EQ(lock.acquire(), c.expected);
    if (c.expected == InstanceLock::Result::Acquired) EXPECT_EQ(ownerPid(path), qint64(getpid()));
    else EXPECT_EQ(test::readAll(path), c.content);  // left as it was
}

INSTANTIATE_TEST_SUITE_P(
    InstanceLock, BrokenLocks,
    ::testing::Values(BrokenLock{"empty", QByteArray(), 60, InstanceLock::Result::Acquired},
                      BrokenLock{"garbage", QByteArray("not a lock\n\x01\x02"), 60, InstanceLock::Result::Acquired},
                      BrokenLock{"enormous", QByteArray(1 << 20, '7'), 60, InstanceLock::Result::Acquired},
                      BrokenLock{"no process id", QByteArray("\nglimora\nhost\n"), 3600, InstanceLock::Result::Acquired},
                      // Either side of the ten seconds a copy may take to write its lock.
                      BrokenLock{"garbage 20 s old", QByteArray("not a lock"), 20, InstanceLock::Result::Acquired},
                      BrokenLock{"garbage 5 s old", QByteArray("not a lock"), 5, InstanceLock::Result::HeldByAnother},
                      // Younger: possibly another copy writing its lock at this moment.
                      BrokenLock{"empty and new", QByteArray(), 0, InstanceLock::Result::HeldByAnother}),
    [](const ::testing::TestParamInfo<BrokenLock>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(InstanceLock, LockOfARunningCopyIsKeptHoweverOld) {
    TempWorkDir wd;
    const QString path = wd.file(InstanceLock::kFileName);
    {
        // A lock as a running copy (this process) writes it, a day old.
        ASSERT_TRUE(wd.mkpath("elsewhere"));
        QLockFile writer(wd.file("elsewhere/" + InstanceLock::kFileName));
        ASSERT_TRUE(writer.tryLock(0));
        const QByteArray content = test::readAll(wd.file("elsewhere/" + InstanceLock::kFileName));
        ASSERT_TRUE(wd.writeText(InstanceLock::kFileName, content));
        ASSERT_TRUE(setAge(path, 86400));
    }
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(), InstanceLock::Result::HeldByAnother);
    EXPECT_EQ(ownerPid(path), qint64(getpid()));
}

TEST(InstanceLock, SomethingElseInItsPlaceIsLeftAlone) {
    TempWorkDir wd;
    const QString path = wd.file(InstanceLock::kFileName);

    // A folder.
    ASSERT_TRUE(wd.mkpath(InstanceLock::kFileName + "/inside"));
    {
        InstanceLock lock;
        EXPECT_EQ(lock.acquire(), InstanceLock::Result::Unavailable);
        EXPECT_FALSE(lock.error().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(wd.file(InstanceLock::kFileName + "/inside")).isDir());
    ASSERT_TRUE(QDir(path).removeRecursively());

    // A FIFO: reading it would block for ever.
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    {
        InstanceLock lock;
        EXPECT_EQ(lock.acquire(), InstanceLock::Result::Unavailable);
    }
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_TRUE(QFile::remove(path));

    // A symbolic link to a file of the user: never written through, never removed.
    ASSERT_TRUE(wd.writeText("precious.txt", "keep me"));
    ASSERT_TRUE(QFile::link(wd.file("precious.txt"), path));
    ASSERT_TRUE(setAge(wd.file("precious.txt"), 3600));
    {
        InstanceLock lock;
        EXPECT_EQ(lock.acquire(), InstanceLock::Result::Unavailable);
    }
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(test::readAll(wd.file("precious.txt")), QByteArray("keep me"));
}

TEST(InstanceLock, FolderThatCannotHoldALock) {
    TempWorkDir wd;
    InstanceLock lock(wd.file("missing/folder"));
    EXPECT_EQ(lock.acquire(), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(lock.error().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(wd.file("missing")));
}
