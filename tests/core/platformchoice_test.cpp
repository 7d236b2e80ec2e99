// The windowing platform asked for, by environment and arguments.
#include "base/platformchoice.h"

#include <gtest/gtest.h>

using namespace glimora;

// Expects "xcb" whenever the session looks like Wayland and the user named no platform. An empty
// result means no platform is imposed, so Qt decides.
TEST(PlatformChoice, WaylandSessionsGetX11UnlessTheUserChose) {
    struct Case {
        const char* what;
        // Pairs rather than a map, so a case can set a variable to the empty string, which the
        // cases treat differently from leaving it unset.
        QList<std::pair<const char*, const char*>> env;
        QList<QByteArray> args;
        QByteArray expected;
    };
    // Wayland is recognised from a non-empty WAYLAND_DISPLAY or a session type of wayland in any
    // case. An empty QT_QPA_PLATFORM is no choice, and "platform" without a dash is no switch.
    const Case cases[] = {
        {"X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, {}, ""},
        {"nothing known", {}, {}, ""},
        {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, {}, "xcb"},
        {"Wayland session type", {{"XDG_SESSION_TYPE", "wayland"}}, {}, "xcb"},
        {"session type in capitals", {{"XDG_SESSION_TYPE", "Wayland"}}, {}, "xcb"},
        {"empty Wayland display", {{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "tty"}}, {}, ""},
        {"user chose wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland"}}, {}, ""},
        {"user chose offscreen", {{"XDG_SESSION_TYPE", "wayland"}, {"QT_QPA_PLATFORM", "offscreen"}}, {}, ""},
        {"empty choice is none", {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", ""}}, {}, "xcb"},
        {"-platform argument", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"-platform", "wayland"}, ""},
        {"--platform=argument", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"--platform=wayland"}, ""},
        {"other arguments", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"/pics", "platform"}, "xcb"},
    };
    for (const Case& c : cases) {
        // Built empty rather than from the running process, so the real session cannot change any
        // result.
        QProcessEnvironment env;
        for (const auto& [k, v] : c.env) env.insert(QString::fromLatin1(k), QString::fromLatin1(v));
        EXPECT_EQ(preferredPlatform(env, c.args), c.expected) << c.what;
    }
}

// Qt's own switches are set aside for Qt, in the form Qt reads; the rest is the program's.
TEST(QtArguments, QtsOwnSwitchesAreSetAside) {
    // Each case gives the arguments and the expected split: qt for Qt and own for the program.
    struct Case {
        const char* what;
        QList<QByteArray> args, qt, own;
    };
    // Two dashes become one and "=value" becomes a separate value, except for -qmljsdebugger. A
    // switch's value stays with it even when it looks like a path. A command word such as "merge"
    // ends Qt's switches, but paths such as "/pics" do not.
    const Case cases[] = {
        {"none", {}, {}, {}},
        {"-platform with its value", {"-platform", "xcb"}, {"-platform", "xcb"}, {}},
        {"-platform=value", {"-platform=xcb"}, {"-platform", "xcb"}, {}},
        {"two dashes", {"--platform", "offscreen", "--style=Fusion"}, {"-platform", "offscreen", "-style", "Fusion"}, {}},
        {"X11 and widget switches",
         {"-display", ":1", "-reverse", "-stylesheet", "a.qss", "-qwindowgeometry", "800x600"},
         {"-display", ":1", "-reverse", "-stylesheet", "a.qss", "-qwindowgeometry", "800x600"},
         {}},
        {"paths to open among them", {"/pics", "-style", "Fusion", "/more"}, {"-style", "Fusion"}, {"/pics", "/more"}},
        {"a value that looks like a path stays with its switch", {"-platformpluginpath", "/plugins"},
         {"-platformpluginpath", "/plugins"}, {}},
        {"qmljsdebugger keeps its form", {"-qmljsdebugger=port:1234"}, {"-qmljsdebugger=port:1234"}, {}},
        {"a switch without its value", {"-platform"}, {"-platform"}, {}},
        {"unknown switches are the program's", {"-platformx", "--help", "-h", "-reverse=1"}, {},
         {"-platformx", "--help", "-h", "-reverse=1"}},
        {"Qt's switches before a command", {"-platform", "offscreen", "merge", "pics", "--out", "o"},
         {"-platform", "offscreen"}, {"merge", "pics", "--out", "o"}},
        {"a command's arguments are its own", {"convert", "a.pdf", "-style", "x", "--out", "o"}, {},
         {"convert", "a.pdf", "-style", "x", "--out", "o"}},
    };
    for (const Case& c : cases) {
        // The qt part is rebuilt in Qt's single-dash form, so it can be handed to Qt and to
        // preferredPlatform as it stands.
        const SplitArguments got = splitQtArguments(c.args);
        EXPECT_EQ(got.qt, c.qt) << c.what;
        EXPECT_EQ(got.own, c.own) << c.what;
    }
}

// "-platform=xcb" set aside is still the user's choice of platform.
TEST(QtArguments, ASplitPlatformIsTheUsersChoice) {
    // Wayland is set, so any empty result below comes from the user's choice.
    QProcessEnvironment env;
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    // The split turns "-platform=xcb" into "-platform", "xcb", which preferredPlatform reads as a
    // choice. Even though xcb is asked for, nothing is imposed.
    EXPECT_EQ(preferredPlatform(env, splitQtArguments({"-platform=xcb"}).qt), QByteArray());
    EXPECT_EQ(preferredPlatform(env, splitQtArguments({"-platform=wayland", "/pics"}).qt), QByteArray());
    // Qt switches that name no platform still leave the Wayland default of xcb.
    EXPECT_EQ(preferredPlatform(env, splitQtArguments({"-style", "Fusion"}).qt), QByteArray("xcb"));
}
