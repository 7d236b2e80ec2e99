// Every file the program keeps in its working directory is written whole or not at all:
// config.ini, nscr, sdir, the page plan and the plain whole-file writer under them. On a
// full disk the old file stays as it was and nothing is left beside it; a link planted
// at the name is replaced as a name, never written through.
#include "base/atomicfile.h"
#include "base/configfile.h"
#include "base/displayfile.h"
#include "base/savefolder.h"
#include "library/imagelist.h"
#include "support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>

using namespace glimora;
using glimora::test::FlowState;
using namespace glimora::test;

namespace {

// nscr is written for the monitors there are: one offscreen monitor.
void ensureApp() {
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "statefiles_test";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

struct StateFile {
    const char* name;
    QString file;  // in the working directory
    // Writes the file anew; false when the writer says it failed. `error` gets the reason
    // where the writer gives one.
    std::function<bool(const TempWorkDir&, QString* error)> write;
    // Whether the writer tells of a failure (nscr's only logs it: the choice of a
    // display goes on for the session).
    bool tellsFailure;
    // Whether the file now holds what the writer wrote, read as the program reads it.
    std::function<bool(const TempWorkDir&)> readsBack;
};

// A writer's status as the table reads it: the system's reason on failure.
bool told(const sys::Status& written, QString* error) {
    if (!written && error) *error = written.error().text();
    return written.ok();
}

void PrintTo(const StateFile& f, std::ostream* os) {
    *os << f.name;
}

const StateFile kStateFiles[] = {
    {"config_ini", kConfigFile,
     [](const TempWorkDir&, QString*) {
         FlowState st;
         Settings s;
         s.lie = 3;
         s.pnum = 45;
         return saveconf(st.conf, s);
     },
     true,
     [](const TempWorkDir& wd) {
         const Outcome<Settings> s = parseSettings(readAll(wd.file(kConfigFile)));
         return s && s->lie == 3;
     }},
    {"nscr", kDisplayFile,
     [](const TempWorkDir&, QString*) {
         FlowState st;
         return !nscr_set(st.display, 0).isEmpty();
     },
     false,
     [](const TempWorkDir& wd) { return parseDisplay(readAll(wd.file(kDisplayFile))).has_value(); }},
    {"sdir", kSaveFolderFile,
     [](const TempWorkDir& wd, QString* error) { return told(writeSaveFolder(wd.path(), kSaveFolderFile), error); },
     true,
     [](const TempWorkDir& wd) { return readSaveFolder() == wd.path(); }},
    {"plist", QStringLiteral("plist"),
     [](const TempWorkDir& wd, QString*) { return writePlist(wd.file("plist"), ini_list(500, 30)); },
     true,
     [](const TempWorkDir& wd) { return readPlist(wd.file("plist")) == ini_list(500, 30); }},
    // Small: the failure shows only when the data reach the disk. Large: at the write.
    {"whole_file_small", QStringLiteral("state"),
     [](const TempWorkDir& wd, QString* error) { return told(writeFileAtomic(wd.file("state"), QByteArray(100, 'n')), error); },
     true,
     [](const TempWorkDir& wd) { return readAll(wd.file("state")) == QByteArray(100, 'n'); }},
    {"whole_file_1MB", QStringLiteral("state"),
     [](const TempWorkDir& wd, QString* error) {
         return told(writeFileAtomic(wd.file("state"), QByteArray(1 << 20, 'n')), error);
     },
     true,
     [](const TempWorkDir& wd) { return readAll(wd.file("state")) == QByteArray(1 << 20, 'n'); }},
};

class StateFiles : public ::testing::TestWithParam<StateFile> {
protected:
    void SetUp() override { ensureApp(); }
};

}  // namespace

TEST_P(StateFiles, FullDiskKeepsTheOldFile) {
    const StateFile& f = GetParam();
    TempWorkDir wd;
    const QByteArray old = "what was there before: it must survive";
    ASSERT_TRUE(wd.writeText(f.file, old));
    QString error;
    bool written = true;
    {
        FileSizeLimit full(8);
        ASSERT_TRUE(full.ok());
        written = f.write(wd, &error);
    }
    if (f.tellsFailure) {
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(readAll(wd.file(f.file)), old);
    EXPECT_EQ(entries(wd.path()), QStringList{f.file});  // no temporary left beside it
    // Where the writer tells why, it is the system's reason.
    if (!error.isEmpty()) {
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
    }

    // Room again: the same writer replaces the file.
    EXPECT_TRUE(f.write(wd, &error)) << error.toStdString();
    EXPECT_TRUE(f.readsBack(wd));
}

TEST_P(StateFiles, PlantedLinkIsReplacedNotWrittenThrough) {
    const StateFile& f = GetParam();
    TempWorkDir wd;
    ASSERT_TRUE(wd.mkpath("elsewhere"));
    ASSERT_TRUE(wd.writeText("elsewhere/target", "not mine"));
    ASSERT_TRUE(QFile::link(wd.file("elsewhere/target"), wd.file(f.file)));
    QString error;
    EXPECT_TRUE(f.write(wd, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(wd.file(f.file)).isSymLink());
    EXPECT_TRUE(f.readsBack(wd));
    EXPECT_EQ(readAll(wd.file("elsewhere/target")), QByteArray("not mine"));
    EXPECT_EQ(entries(wd.file("elsewhere")), QStringList{QStringLiteral("target")});
}

// A link to nothing: replaced as a name too, nothing made at its target.
TEST_P(StateFiles, DanglingLinkIsReplacedNotFollowed) {
    const StateFile& f = GetParam();
    TempWorkDir wd;
    ASSERT_TRUE(QFile::link(wd.file("elsewhere/missing"), wd.file(f.file)));
    QString error;
    EXPECT_TRUE(f.write(wd, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(wd.file(f.file)).isSymLink());
    EXPECT_TRUE(f.readsBack(wd));
    EXPECT_FALSE(QFileInfo::exists(wd.file("elsewhere")));
}

INSTANTIATE_TEST_SUITE_P(Writers, StateFiles, ::testing::ValuesIn(kStateFiles),
                         [](const ::testing::TestParamInfo<StateFile>& info) { return std::string(info.param.name); });
