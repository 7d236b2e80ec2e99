// config.ini: the exact bytes written, tolerant reading, recovery from broken files.
#include "base/configfile.h"
#include "library/browseflow.h"
#include "library/imagelist.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace glimora;
using glimora::test::FlowState;
using glimora::test::loadNow;
using glimora::test::entries;
using glimora::test::FileSizeLimit;
using glimora::test::readAll;
using glimora::test::TempWorkDir;
using glimora::test::writeBytes;

namespace {

// The default config.ini has fifteen CRLF-joined lines with an empty first line and no line end
// after the last. That makes 44 bytes: 14 line breaks of 2 bytes plus 16 bytes of values.
const QByteArray kDefaultFile = "\r\n0\r\n0\r\n2\r\n0\r\n30\r\n0\r\n0\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0";

}  // namespace

// With no config.ini, the load writes exactly the defaults. Having no folder to scan, it makes no
// pictemp cache folder.
TEST(ConfigFile, FreshDirectoryGetsTheExact44ByteDefaultFileAndNoCache) {
    TempWorkDir wd;
    FlowState st;
    const Settings s = loadNow(st);
    const QByteArray bytes = readAll(wd.file("config.ini"));
    EXPECT_EQ(bytes.size(), 44);
    EXPECT_EQ(bytes, kDefaultFile);
    EXPECT_EQ(s, Settings{});
    EXPECT_FALSE(QDir(wd.file("pictemp")).exists());
}

// A temporary an interrupted write left goes; a user's file of the same shape stays.
TEST(ConfigFile, LoadRemovesTemporariesLeftByAnInterruptedWrite) {
    TempWorkDir wd;
    // The helper leaves a real temporary from a killed writer in the folder. The listing checked
    // below does not contain it, so the load must remove it.
    ASSERT_FALSE(glimora::test::leftoverOfAKilledWriter(wd.path()).isEmpty());
    // A 100000-byte file with the same prefix and suffix, which the helper did not leave, must
    // survive the load.
    ASSERT_TRUE(wd.writeText(".glimora-5n4p5h0t.tmp", QByteArray(100000, 'p')));
    ASSERT_TRUE(wd.writeText(".glimora-notes.txt", "the user's"));
    FlowState st;
    loadNow(st);
    EXPECT_EQ(entries(wd.path()), (QStringList{QStringLiteral(".glimora-5n4p5h0t.tmp"),
                                               QStringLiteral(".glimora-notes.txt"), QStringLiteral("config.ini")}));
}

// The folder holds non-ASCII characters and is written as plain UTF-8. The bytes must also parse
// back into an equal Settings.
TEST(ConfigFile, SerializeHasNoBomAndNoLineEndAfterTheLastLine) {
    Settings s;
    s.pic_dir = QStringLiteral("/图片/相册");
    s.pics_len = 12;
    s.color = 3;
    s.del_ts = 1;
    const QByteArray bytes = serializeSettings(s);
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(bytes.startsWith(QStringLiteral("/图片/相册\r\n12\r\n3\r\n").toUtf8()));
    // del_ts is the fifteenth line, so setting it to 1 makes the file end in "\r\n0\r\n1".
    EXPECT_TRUE(bytes.endsWith("\r\n0\r\n1"));
    const auto back = parseSettings(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);
}

TEST(ConfigFile, AcceptsEveryLineEndAndOneAfterTheLastLine) {
    const QByteArray variants[] = {
        kDefaultFile,
        QByteArray(kDefaultFile).replace("\r\n", "\n"),
        QByteArray(kDefaultFile).replace("\r\n", "\r"),
        kDefaultFile + "\r\n",
        QByteArray(kDefaultFile).replace("\r\n", "\n") + "\n",
    };
    for (const QByteArray& v : variants) {
        const auto s = parseSettings(v);
        ASSERT_TRUE(s.ok()) << v.toStdString();
        EXPECT_EQ(*s, Settings{});
    }
}

// One broken file per parameter. The name generator below turns name into the test's suffix, so it
// must be a valid gtest name.
struct BrokenCase {
    const char* name;
    QByteArray bytes;
};

class BrokenConfig : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenConfig, IsReplacedByTheDefaults) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("config.ini", GetParam().bytes));
    FlowState st;
    // This differs from the default so the check below proves the load overwrote the state with 2.
    st.conf.settings.lie = 5;  // whatever the state held before
    const Settings s = loadNow(st);
    EXPECT_EQ(s, Settings{});
    EXPECT_EQ(st.conf.settings.lie, 2);
    EXPECT_EQ(readAll(wd.file("config.ini")), kDefaultFile);
}

static QByteArray withLine(int line, const QByteArray& value) {
    QList<QByteArray> lines = kDefaultFile.split('\n');
    lines[line - 1] = value + (line < 15 ? "\r" : "");
    return lines.join('\n');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenConfig,
    ::testing::Values(BrokenCase{"empty", ""},
                      BrokenCase{"fourteen_lines", kDefaultFile.left(kDefaultFile.lastIndexOf("\r\n"))},
                      BrokenCase{"garbage", "\x00\xff garbage \x01"}, BrokenCase{"not_integer", withLine(4, "two")},
                      BrokenCase{"colour_out_of_range", withLine(3, "5")}, BrokenCase{"columns_zero", withLine(4, "0")},
                      BrokenCase{"columns_six", withLine(4, "6")}, BrokenCase{"border_four", withLine(5, "4")},
                      BrokenCase{"page_size_zero", withLine(6, "0")}, BrokenCase{"order_three", withLine(7, "3")},
                      BrokenCase{"flag_two", withLine(15, "2")}, BrokenCase{"sixteen_lines", kDefaultFile + "\r\n1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, ByteOrderMarkLosesTheFolder) {
    TempWorkDir wd;
    wd.mkpath("pics");
    ASSERT_TRUE(glimora::test::writePicture(wd.file("pics/1.png"), QSize(8, 8)));
    QByteArray bytes = kDefaultFile;
    bytes.prepend(wd.file("pics").toUtf8());
    ASSERT_TRUE(wd.writeText("config.ini", "\xEF\xBB\xBF" + bytes));
    FlowState st;
    const Settings s = loadNow(st);
    EXPECT_TRUE(s.pic_dir.isEmpty());
    EXPECT_EQ(s.pics_len, 0);
}

TEST(ConfigFile, LoadRescansTheFolderAndRewritesTheFile) {
    TempWorkDir wd;
    wd.mkpath("pics");
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(glimora::test::writePicture(wd.file(QStringLiteral("pics/%1.jpg").arg(i)), QSize(8, 8)));
    QByteArray bytes = withLine(2, "99");  // line 2 is informative only
    bytes.prepend(wd.file("pics").toUtf8());
    bytes = bytes.replace("\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0", "\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0");  // ml_son 1, mlson_set 0
    ASSERT_TRUE(wd.writeText("config.ini", bytes));
    FlowState st;
    const Settings s = loadNow(st);
    EXPECT_EQ(s.pics_len, 3);
    EXPECT_EQ(st.conf.settings.ml_son, 0) << "without the memory setting the toggle starts off";
    EXPECT_TRUE(QFile::exists(wd.file("pictemp/plist")));
    const auto written = parseSettings(readAll(wd.file("config.ini")));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->pics_len, 3);
    EXPECT_EQ(written->pic_dir, wd.file("pics"));
}

TEST(ConfigFile, MismatchedPageSizeIsUsedAsWritten) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("config.ini", withLine(4, "1").replace("\r\n30\r\n", "\r\n45\r\n")));
    FlowState st;
    const Settings s = loadNow(st);
    EXPECT_EQ(s.lie, 1);
    EXPECT_EQ(s.pnum, 45);
}

// saveconf takes every setting from `values` except the folder and count, which come from the
// current state. The state itself is left unchanged, so its colour stays 0.
TEST(ConfigFile, SaveconfKeepsFolderAndCountAndChangesNoState) {
    TempWorkDir wd;
    FlowState st;
    st.conf.settings.pic_dir = QStringLiteral("/somewhere");
    st.conf.settings.pics_len = 7;
    Settings values;
    values.color = 4;
    values.lie = 5;
    values.pnum = 45;
    values.pic_dir = QStringLiteral("ignored");
    ASSERT_TRUE(saveconf(st.conf, values));
    const auto s = parseSettings(readAll(wd.file("config.ini")));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->pic_dir, QStringLiteral("/somewhere"));
    EXPECT_EQ(s->pics_len, 7);
    EXPECT_EQ(s->color, 4);
    EXPECT_EQ(st.conf.settings.color, 0);
}

// The page size is 15 per column, capped at 45: 1 gives 15, 2 gives 30, and 3 and above give 45.
TEST(ConfigFile, PageSizeRule) {
    const int expected[] = {15, 30, 45, 45, 45};
    for (int lie = 1; lie <= 5; ++lie) EXPECT_EQ(pageSizeForColumns(lie), expected[lie - 1]);
}

TEST(ConfigFile, UnwritableFileDoesNotStopTheLoad) {
    TempWorkDir wd;
    // A folder named config.ini cannot be written as a file, yet the load still returns the
    // defaults.
    ASSERT_TRUE(QDir(wd.path()).mkdir("config.ini"));  // a folder where the file should be
    FlowState st;
    const Settings s = loadNow(st);
    EXPECT_EQ(s, Settings{});
}

// A settings file naming a folder with three pictures; the other lines as given.
static QByteArray fileFor(const TempWorkDir& wd, const QByteArray& rest = kDefaultFile) {
    return wd.file("pics").toUtf8() + rest;
}

static void threePictures(const TempWorkDir& wd) {
    ASSERT_TRUE(wd.mkpath("pics"));
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(glimora::test::writePicture(wd.file(QStringLiteral("pics/%1.jpg").arg(i)), QSize(8, 8)));
}

// Line 2 is informative: whatever it holds, the folder and the settings are kept.
// Blanks around a number are accepted.
TEST(ConfigFile, LineTwoIsNotReadAndBlanksAroundNumbersAreAccepted) {
    TempWorkDir wd;
    threePictures(wd);
    for (const QByteArray& line2 :
         {QByteArray("-1"), QByteArray("many"), QByteArray(""), QByteArray("99999999999999")}) {
        QByteArray rest = withLine(2, line2);
        // The whitespace around 3 and 45 must be accepted, and the rewritten file must carry 3
        // columns.
        rest.replace("\r\n2\r\n0\r\n30\r\n", "\r\n 3\t\r\n0\r\n45 \r\n");  // lie " 3\t", pnum "45 "
        ASSERT_TRUE(wd.writeText("config.ini", fileFor(wd, rest)));
        FlowState st;
        const Settings s = loadNow(st);
        EXPECT_EQ(s.pic_dir, wd.file("pics")) << line2.constData();
        EXPECT_EQ(s.lie, 3) << line2.constData();
        EXPECT_EQ(s.pnum, 45) << line2.constData();
        EXPECT_EQ(s.pics_len, 3) << line2.constData();
        const auto written = parseSettings(readAll(wd.file("config.ini")));
        ASSERT_TRUE(written.ok());
        EXPECT_EQ(written->pics_len, 3);
        EXPECT_EQ(written->lie, 3);
    }
}

// A folder whose name holds a line break can be browsed, but line 1 keeps the previous
// folder: the file stays fifteen lines.
TEST(ConfigFile, FolderWithALineBreakIsBrowsedButNotSaved) {
    TempWorkDir wd;
    threePictures(wd);
    ASSERT_TRUE(wd.writeText("config.ini", fileFor(wd, withLine(2, "3"))));
    for (const char* odd : {"odd\nname", "odd\rname", "odd\r\nname"}) {
        const QString folder = wd.file(QString::fromLatin1(odd));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(glimora::test::writePicture(folder + "/1.png", QSize(4, 4)));
        FlowState st;
        loadNow(st);
        // Choosing and scanning the odd folder finds its one picture, like any other folder.
        EXPECT_EQ(changelistScanned(st.conf, st.b, scanPictures(changelist(st.conf, st.b, folder, {}))).count, 1);
        EXPECT_EQ(st.conf.settings.pic_dir, folder) << "browsed all the same";
        EXPECT_EQ(st.b.n_pics_dict, QStringList{folder + "/1.png"});
        st.conf.settings.color = 4;
        EXPECT_TRUE(saveconf(st.conf, st.conf.settings));

        const QByteArray bytes = readAll(wd.file("config.ini"));
        EXPECT_EQ(bytes.count('\n'), 14) << bytes.toStdString();
        const auto s = parseSettings(bytes);
        ASSERT_TRUE(s.ok()) << bytes.toStdString();
        EXPECT_EQ(s->pic_dir, wd.file("pics"));
        EXPECT_EQ(s->pics_len, 3);
        EXPECT_EQ(s->color, 4) << "the other settings are saved";
        // The next start window still finds its settings and the previous folder.
        FlowState next;
        EXPECT_EQ(loadNow(next).pic_dir, wd.file("pics"));
        EXPECT_EQ(next.conf.settings.color, 4);
        // Restoring the file puts each iteration back on the same config.ini, with pics as its
        // folder.
        ASSERT_TRUE(wd.writeText("config.ini", fileFor(wd, withLine(2, "3"))));
    }
}

// A config.ini that exists but cannot be read is never replaced: the program runs with
// the defaults in memory, and no writer of that start window touches the file.
TEST(ConfigFile, UnreadableFileIsNeverReplaced) {
    struct Case {
        const char* name;
        std::function<bool(const TempWorkDir&)> make;
    };
    // A folder, a FIFO and an 8 MiB file (8 << 20 line ends) are each an existing config.ini that
    // the load does not read.
    const Case cases[] = {
        {"folder",
         [](const TempWorkDir& wd) { return wd.mkpath("config.ini") && wd.writeText("config.ini/inner", "x"); }},
        {"fifo",
         [](const TempWorkDir& wd) {
             // Opening a FIFO for reading waits for a writer, so the load must not open it that
             // way or the test hangs.
             return ::mkfifo(QFile::encodeName(wd.file("config.ini")).constData(), 0600) == 0;
         }},
        {"huge", [](const TempWorkDir& wd) { return wd.writeText("config.ini", QByteArray(8 << 20, '\n')); }},
    };
    for (const Case& c : cases) {
        TempWorkDir wd;
        threePictures(wd);
        ASSERT_TRUE(c.make(wd)) << c.name;
        const QFileInfo before(wd.file("config.ini"));
        FlowState st;
        st.conf.settings.lie = 5;
        EXPECT_EQ(loadNow(st), Settings{}) << c.name;
        EXPECT_EQ(st.conf.settings.lie, 2) << c.name;

        // Neither a folder choice, nor the toggle, nor the settings window's save writes it.
        EXPECT_EQ(changelistScanned(st.conf, st.b, scanPictures(changelist(st.conf, st.b, wd.file("pics"), {}))).count, 3)
            << c.name;
        // Switching the toggle off is another writer that must leave the file alone.
        ml_all(st.conf, false);
        // saveconf reports failure instead of replacing the unreadable file.
        EXPECT_FALSE(saveconf(st.conf, st.conf.settings)) << c.name;

        // Comparing type and size shows the entry was not replaced. For the folder case, its inner
        // file is checked as well.
        const QFileInfo after(wd.file("config.ini"));
        EXPECT_EQ(after.isDir(), before.isDir()) << c.name;
        EXPECT_EQ(after.isFile(), before.isFile()) << c.name;
        EXPECT_EQ(after.size(), before.size()) << c.name;
        if (before.isDir()) {
            EXPECT_EQ(readAll(wd.file("config.ini/inner")), QByteArray("x"));
        }
        EXPECT_TRUE(QFile::exists(wd.file("pictemp/plist"))) << "the scan itself still works";
    }
}

// A full disk while the start window saves: config.ini keeps the folder and every
// setting instead of becoming empty.
TEST(ConfigFile, FullDiskKeepsTheSettingsFile) {
    TempWorkDir wd;
    threePictures(wd);
    const QByteArray original = fileFor(wd, withLine(2, "99").replace("\r\n2\r\n", "\r\n4\r\n"));
    ASSERT_TRUE(wd.writeText("config.ini", original));
    ASSERT_TRUE(wd.mkpath("pictemp"));
    const QByteArray plan = "[[0,1,2]]";
    ASSERT_TRUE(wd.writeText("pictemp/plist", plan));
    FlowState st;
    {
        // Inside this scope files may not grow past 8 bytes, too small for any settings file. The
        // load still reads lie 4 from the untouched file.
        FileSizeLimit full(8);
        ASSERT_TRUE(full.ok());
        loadNow(st);
    }
    EXPECT_EQ(st.conf.settings.lie, 4);
    EXPECT_EQ(readAll(wd.file("config.ini")), original);
    EXPECT_EQ(readAll(wd.file("pictemp/plist")), plan);
    // No temporary from the failed writes remains beside config.ini or in pictemp.
    EXPECT_EQ(entries(wd.path()),
              (QStringList{QStringLiteral("config.ini"), QStringLiteral("pics"), QStringLiteral("pictemp")}));
    EXPECT_EQ(entries(wd.file("pictemp")), QStringList{QStringLiteral("plist")});

    // A first start on a full disk leaves no empty file behind either.
    ASSERT_TRUE(QFile::remove(wd.file("config.ini")));
    {
        FileSizeLimit full(8);
        loadNow(st);
    }
    // Under the limit a first start leaves no config.ini at all. The next start without the limit
    // writes the 44-byte defaults.
    EXPECT_FALSE(QFileInfo::exists(wd.file("config.ini")));
    FlowState next;
    EXPECT_EQ(loadNow(next), Settings{});
    EXPECT_EQ(readAll(wd.file("config.ini")), kDefaultFile);
}
