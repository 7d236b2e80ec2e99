/*
 * Splits the command line between Qt and the program, and in a Wayland session asks Qt for xcb
 * unless the user already named a platform. choosePlatform takes argv after the program's name and
 * passes it, with the process environment, to preferredPlatform. It sets QT_QPA_PLATFORM only when
 * a name comes back, so it must run before the QApplication is made.
 */
#include "base/platformchoice.h"

#include <cstring>

namespace glimora {

namespace {

// Qt's switches that take a value: QGuiApplication's, the X11 platform's and
// QApplication's.
constexpr const char* kValueSwitches[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "qwindowtitle",
    "qwindowicon", "geometry", "title", "icon", "display", "name", "session", "style", "stylesheet"};
// Qt's switches that stand alone.
constexpr const char* kFlagSwitches[] = {"reverse", "widgetcount", "sync", "nograb", "dograb", "testability"};

bool isOneOf(const QByteArray& name, const auto& names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

}  // namespace

SplitArguments splitQtArguments(const QList<QByteArray>& arguments) {
    SplitArguments out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& a = arguments.at(i);
        // Only the first own argument is checked: once it is "convert" or "merge", every later
        // argument goes to own, dashes or not. So in "merge -style x", "-style" stays the
        // command's.
        if (out.own.isEmpty() || (out.own.first() != "convert" && out.own.first() != "merge")) {
            // "-x", "--x", "-x=v", "--x=v"
            if (a.startsWith('-') && a.size() > 1) {
                // "--style=x" gives body "style=x", eq 5 and name "style", which reaches Qt as
                // "-style" "x".
                const QByteArray body = a.mid(a.startsWith("--") ? 2 : 1);
                const qsizetype eq = body.indexOf('=');
                const QByteArray name = eq < 0 ? body : body.left(eq);
                if (name == "qmljsdebugger" && eq >= 0) {  // Qt reads only this form
                    out.qt << a;
                    continue;
                }
                if (isOneOf(name, kValueSwitches)) {
                    out.qt << QByteArray("-") + name;
                    // A value switch given last without "=" reaches Qt alone, with no value after
                    // it.
                    if (eq >= 0)
                        out.qt << body.mid(eq + 1);
                    else if (i + 1 < arguments.size())
                        out.qt << arguments.at(++i);
                    continue;
                }
                // A flag switch written with "=value" is not taken as Qt's and falls through to
                // own.
                if (eq < 0 && isOneOf(name, kFlagSwitches)) {
                    out.qt << QByteArray("-") + name;
                    continue;
                }
            }
        }
        out.own << a;
    }
    return out;
}

QByteArray preferredPlatform(const QProcessEnvironment& env, const QList<QByteArray>& arguments) {
    // An empty QT_QPA_PLATFORM is no choice: Qt itself ignores it.
    if (!env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {};
    // Only these exact forms count as the user's choice; "-platformx" does not.
    for (const QByteArray& a : arguments) {
        if (a == "-platform" || a == "--platform" || a.startsWith("-platform=") || a.startsWith("--platform="))
            return {};
    }
    // Either a non-empty WAYLAND_DISPLAY or XDG_SESSION_TYPE equal to "wayland" in any letter case
    // marks a Wayland session.
    const bool wayland = !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
                         env.value(QStringLiteral("XDG_SESSION_TYPE")).compare(QLatin1String("wayland"),
                                                                               Qt::CaseInsensitive) == 0;
    return wayland ? QByteArray("xcb") : QByteArray();
}

void choosePlatform(int argc, char* argv[]) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) arguments << QByteArray(argv[i]);
    const QByteArray platform = preferredPlatform(QProcessEnvironment::systemEnvironment(), arguments);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

}  // namespace glimora
