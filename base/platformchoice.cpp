#include "base/platformchoice.h"

namespace glimora {

QByteArray preferredPlatform(const QProcessEnvironment& env, const QList<QByteArray>& arguments) {
    // An empty QT_QPA_PLATFORM is no choice: Qt itself ignores it.
    if (!env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {};
    for (const QByteArray& a : arguments) {
        if (a == "-platform" || a == "--platform" || a.startsWith("-platform=") || a.startsWith("--platform="))
            return {};
    }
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
