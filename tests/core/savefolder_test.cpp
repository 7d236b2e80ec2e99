// The save folder file sdir: what reads as a remembered folder and what reads as missing,
// writing it, and the save folder the tools window opens with.
#include "base/savefolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/testsupport.h"

using namespace glimora;
using glimora::test::TempWorkDir;

namespace {

// Each case leaves sdir (in the working directory) in one state; `folder` is a real folder.
struct SdirCase {
    const char* name;
    std::function<bool(const TempWorkDir& wd, const QString& folder)> make;
    bool remembered;  // readSaveFolder gives `folder`
};

const SdirCase kCases[] = {
    {"missing", [](const TempWorkDir&, const QString&) { return true; }, false},
    {"empty", [](const TempWorkDir& wd, const QString&) { return wd.writeText("sdir", ""); }, false},
    {"only a line end", [](const TempWorkDir& wd, const QString&) { return wd.writeText("sdir", "\r\n"); }, false},
    {"garbage bytes",
     [](const TempWorkDir& wd, const QString&) { return wd.writeText("sdir", QByteArray("\xff\xfe\x80\x81\xc3", 5)); },
     false},
    {"a folder then invalid UTF-8",
     [](const TempWorkDir& wd, const QString& folder) { return wd.writeText("sdir", folder.toUtf8() + "\xff"); },
     false},
    {"invalid UTF-8 that a lenient decoder would turn into an existing folder",
     [](const TempWorkDir& wd, const QString&) {
         // "a\xff" decodes leniently to "a" U+FFFD, and that folder exists.
         return wd.mkpath(QStringLiteral("a\uFFFD")) && wd.writeText("sdir", wd.file("a").toUtf8() + "\xff");
     },
     false},
    {"a folder with a NUL inside",
     [](const TempWorkDir& wd, const QString& folder) {
         return wd.writeText("sdir", folder.toUtf8() + QByteArray("\0/x", 3));
     },
     false},
    {"a folder named sdir", [](const TempWorkDir& wd, const QString&) { return wd.mkpath("sdir"); }, false},
    {"a FIFO",
     [](const TempWorkDir& wd, const QString&) { return ::mkfifo(QFile::encodeName(wd.file("sdir")), 0600) == 0; },
     false},
    {"a path that is not a folder",
     [](const TempWorkDir& wd, const QString&) {
         return wd.writeText("plain.txt", "x") && wd.writeText("sdir", wd.file("plain.txt").toUtf8());
     },
     false},
    {"a folder that is gone",
     [](const TempWorkDir& wd, const QString&) { return wd.writeText("sdir", wd.file("gone/away").toUtf8()); }, false},
    {"a status text that is also a folder here",
     [](const TempWorkDir& wd, const QString&) {
         return wd.mkpath(QStringLiteral("请选择图片目录")) &&
                wd.writeText("sdir", QStringLiteral("请选择图片目录").toUtf8());
     },
     false},
    {"larger than the cap",
     [](const TempWorkDir& wd, const QString& folder) {
         return wd.writeText("sdir", folder.toUtf8() + QByteArray(kSaveFolderMaxBytes, '/'));
     },
     false},
    {"the folder", [](const TempWorkDir& wd, const QString& folder) { return wd.writeText("sdir", folder.toUtf8()); },
     true},
    {"the folder and a line end",
     [](const TempWorkDir& wd, const QString& folder) { return wd.writeText("sdir", folder.toUtf8() + "\n"); }, true},
};

void PrintTo(const SdirCase& c, std::ostream* os) { *os << c.name; }

class SdirRead : public ::testing::TestWithParam<SdirCase> {};

}  // namespace

TEST_P(SdirRead, RemembersOnlyAnExistingFolder) {
    TempWorkDir wd;
    // A folder name outside ASCII, as the dialog gives it: forward slashes, full path.
    ASSERT_TRUE(wd.mkpath(QStringLiteral("保存 目录")));
    const QString folder = wd.file(QStringLiteral("保存 目录"));
    ASSERT_TRUE(GetParam().make(wd, folder));

    const std::optional<QString> got = readSaveFolder();
    if (GetParam().remembered) {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, folder);
        EXPECT_EQ(show_dir(QStringLiteral("/pictures")), folder);
    } else {
        EXPECT_FALSE(got.has_value()) << qPrintable(got.value_or(QString()));
        // As if missing: the start window's label is the save folder, whatever it says.
        EXPECT_EQ(show_dir(QStringLiteral("请选择图片目录")), QStringLiteral("请选择图片目录"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdirRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SdirCase>& info) {
                             std::string s = info.param.name;
                             for (char& c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

TEST(SdirWrite, WritesTheFolderAsUtf8AndReadsItBack) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath(QStringLiteral("输出")));
    const QString folder = wd.file(QStringLiteral("输出"));
    ASSERT_TRUE(writeSaveFolder(folder));
    EXPECT_EQ(test::readAll(wd.file("sdir")), folder.toUtf8());
    EXPECT_EQ(readSaveFolder(), folder);
    // Replaced whole; no temporary left beside it.
    ASSERT_TRUE(wd.mkpath("b"));
    ASSERT_TRUE(writeSaveFolder(wd.file("b")));
    EXPECT_EQ(readSaveFolder(), wd.file("b"));
    EXPECT_EQ(QDir(wd.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"sdir"});
}

TEST(SdirWrite, AFolderInTheWayFailsAndStaysAFolder) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("sdir/inside"));
    ASSERT_TRUE(wd.mkpath("out"));
    const sys::Status written = writeSaveFolder(wd.file("out"), kSaveFolderFile);
    EXPECT_TRUE(written.failedWith(sys::Error::Kind::IsFolder)) << sys::Error::nameOf(written.error().kind());
    EXPECT_TRUE(QFileInfo(wd.file("sdir/inside")).isDir());
}

TEST(SaveFolder, OnlyExistingFoldersCount) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("real"));
    ASSERT_TRUE(wd.writeText("file", "x"));
    EXPECT_TRUE(isSaveFolder(wd.file("real")));
    EXPECT_FALSE(isSaveFolder(QStringLiteral("real")));  // relative: not a chosen folder
    EXPECT_FALSE(isSaveFolder(wd.file("file")));
    EXPECT_FALSE(isSaveFolder(wd.file("missing")));
    EXPECT_FALSE(isSaveFolder(QString()));
    EXPECT_FALSE(isSaveFolder(QStringLiteral("  ")));
    // A folder named after a status text (left by an older run) is still no choice.
    ASSERT_TRUE(wd.mkpath(QStringLiteral("请选择图片目录")));
    EXPECT_FALSE(isSaveFolder(QStringLiteral("请选择图片目录")));
}
