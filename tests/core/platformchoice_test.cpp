// The windowing platform asked for, by environment and arguments.
#include "base/platformchoice.h"

#include <gtest/gtest.h>

using namespace glimora;

TEST(PlatformChoice, WaylandSessionsGetX11UnlessTheUserChose) {
    struct Case {
        const char* what;
        QList<std::pair<const char*, const char*>> env;
        QList<QByteArray> args;
        QByteArray expected;
    };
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
        QProcessEnvironment env;
        for (const auto& [k, v] : c.env) env.insert(QString::fromLatin1(k), QString::fromLatin1(v));
        EXPECT_EQ(preferredPlatform(env, c.args), c.expected) << c.what;
    }
}
