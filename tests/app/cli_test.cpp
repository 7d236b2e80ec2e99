// Which arguments open the windows (pictures and folders handed over by the desktop) and
// which run the command line.
#include "app/cli.h"
#include "support/testsupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace glimora;
using glimora::test::TempWorkDir;

TEST(CommandLine, ExistingPathsOpenTheWindowsAnythingElseIsACommand) {
    TempWorkDir wd;
    ASSERT_TRUE(wd.writeText("a.jpg", "x"));
    ASSERT_TRUE(wd.writeText("convert", "a file named like a command"));
    ASSERT_TRUE(wd.mkpath("photos"));

    const QStringList opened = pathsToOpen({QStringLiteral("a.jpg"), QStringLiteral("photos")});
    EXPECT_EQ(opened, (QStringList{wd.file("a.jpg"), wd.file("photos")}));  // made absolute

    struct Case {
        const char* why;
        QStringList args;
    };
    const Case commands[] = {
        {"nothing", {}},
        {"a command", {QStringLiteral("merge"), QStringLiteral("photos")}},
        {"a command wins over a file of its name", {QStringLiteral("convert")}},
        {"an option", {QStringLiteral("--help")}},
        {"an option among paths", {QStringLiteral("a.jpg"), QStringLiteral("--row")}},
        {"a missing path", {QStringLiteral("a.jpg"), QStringLiteral("gone.jpg")}},
        {"an empty argument", {QString()}},
    };
    for (const Case& c : commands) EXPECT_TRUE(pathsToOpen(c.args).isEmpty()) << c.why;
}
