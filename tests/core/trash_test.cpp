// moveToTrash: the freedesktop trash in a private HOME / XDG_DATA_HOME, its info files,
// missing data folders, name clashes, failures that must leave the file in place, and a
// file on another file system.
#include "app/seams.h"
#include "app/trash.h"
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

#include <memory>

using namespace glimora;
using glimora::test::readAll;
using glimora::test::writeBytes;

namespace {

int modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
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
    ASSERT_TRUE(moveToTrash(pic));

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
    ASSERT_TRUE(moveToTrash(first));
    EXPECT_TRUE(QFileInfo::exists(data + "/Trash/files/x.png"));
    EXPECT_TRUE(QFileInfo::exists(data + "/Trash/info/x.png.trashinfo"));
    EXPECT_FALSE(QFileInfo::exists(home_ + "/.local"));

    // A relative value is not a valid XDG path: the home default applies, never the
    // working directory.
    qputenv("XDG_DATA_HOME", "relative/data");
    const QString second = picture(QStringLiteral("y.png"));
    ASSERT_TRUE(moveToTrash(second));
    EXPECT_TRUE(QFileInfo::exists(home_ + "/.local/share/Trash/files/y.png"));
}

TEST_F(TrashTest, OriginalPathIsUrlEncoded) {
    const QString pic = picture(QStringLiteral("b ü%#.jpg"));
    ASSERT_TRUE(moveToTrash(pic));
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
    ASSERT_TRUE(moveToTrash(first));
    ASSERT_TRUE(moveToTrash(other + "/same.jpg"));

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
    ASSERT_TRUE(moveToTrash(QStringLiteral("rel.gif")));
    EXPECT_EQ(readAll(home_ + "/.local/share/Trash/info/rel.gif.trashinfo"),
              expectedInfo(cwd_.file(QStringLiteral("rel.gif"))));
}

TEST_F(TrashTest, NothingThereFails) {
    QString error;
    EXPECT_FALSE(moveToTrash(pics_ + "/missing.jpg", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(moveToTrash(QString()));
}

TEST_F(TrashTest, UnusableTrashLeavesTheFileInPlace) {
    // info/ is a plain file: the trash cannot be set up.
    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    ASSERT_TRUE(QDir().mkpath(trash + "/files"));
    ASSERT_TRUE(writeBytes(trash + "/info", "not a folder"));
    const QString pic = picture(QStringLiteral("keep.jpg"), "keep");
    QString error;
    EXPECT_FALSE(moveToTrash(pic, &error));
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
        moved = moveToTrash(pic);
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(readAll(pic), QByteArray("stuck"));
    EXPECT_TRUE(entries(home_ + "/.local/share/Trash/info").isEmpty());
    EXPECT_TRUE(entries(home_ + "/.local/share/Trash/files").isEmpty());
}

// A file on another file system goes to that file system's own trash, or, when that
// cannot be used, is copied into the home trash. /dev/shm serves as the other file
// system where it is one; the test only runs when it can clean up after itself.
class OtherFileSystemTest : public TrashTest {
protected:
    void SetUp() override {
        TrashTest::SetUp();
        struct stat shm, tmp;
        if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(home_).constData(), &tmp) != 0
            || shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
            GTEST_SKIP() << "no second writable file system";
        topTrash_ = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
        if (QFileInfo::exists(QStringLiteral("/dev/shm/.Trash")) || QFileInfo::exists(topTrash_))
            GTEST_SKIP() << "a trash exists on /dev/shm already; not touching it";
        dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/glimora-trash-XXXXXX"));
        ASSERT_TRUE(dir_->isValid());
    }
    void TearDown() override {
        dir_.reset();
        QFileInfo top(topTrash_);
        if (top.isDir())
            QDir(topTrash_).removeRecursively();
        else if (top.exists())
            QFile::remove(topTrash_);
        TrashTest::TearDown();
    }
    std::unique_ptr<QTemporaryDir> dir_;
    QString topTrash_;
};

TEST_F(OtherFileSystemTest, GoesToTheTopDirectoryTrash) {
    const QString pic = dir_->filePath(QStringLiteral("far.jpg"));
    ASSERT_TRUE(writeBytes(pic, "far"));
    ASSERT_TRUE(moveToTrash(pic));
    EXPECT_FALSE(QFileInfo::exists(pic));
    EXPECT_EQ(readAll(topTrash_ + "/files/far.jpg"), QByteArray("far"));
    EXPECT_EQ(readAll(topTrash_ + "/info/far.jpg.trashinfo"), expectedInfo(pic));
    EXPECT_EQ(modeOf(topTrash_), 0700);
    EXPECT_FALSE(QFileInfo::exists(home_ + "/.local/share/Trash/files/far.jpg"));
}

TEST_F(OtherFileSystemTest, UnusableTopDirectoryTrashFallsBackToACopyAtHome) {
    ASSERT_TRUE(writeBytes(topTrash_, "blocks the top-directory trash"));
    const QString pic = dir_->filePath(QStringLiteral("copied.jpg"));
    ASSERT_TRUE(writeBytes(pic, QByteArray(300000, 'c')));
    ASSERT_TRUE(moveToTrash(pic));
    EXPECT_FALSE(QFileInfo::exists(pic));
    const QString trash = home_ + QStringLiteral("/.local/share/Trash");
    EXPECT_EQ(readAll(trash + "/files/copied.jpg"), QByteArray(300000, 'c'));
    EXPECT_EQ(readAll(trash + "/info/copied.jpg.trashinfo"), expectedInfo(pic));
}

}  // namespace
