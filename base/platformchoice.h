// Which windowing platform to ask Qt for. Qt's Wayland platform cannot place top-level
// windows, and the start window, the tips panel, the tools window and the viewers are
// all placed on, beside or over other windows: in a Wayland session the program asks for
// X11 (XWayland, which every Wayland desktop provides) unless the user chose a platform.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>

namespace glimora {

// Pure: the value to give QT_QPA_PLATFORM before the QApplication is made, or an empty
// array to leave Qt's own choice. A platform named by the user (QT_QPA_PLATFORM, or the
// -platform argument Qt reads) is kept.
QByteArray preferredPlatform(const QProcessEnvironment& env, const QList<QByteArray>& arguments);

// Sets QT_QPA_PLATFORM from preferredPlatform for this process.
void choosePlatform(int argc, char* argv[]);

// The program's arguments (after its name) parted into the switches every Qt program takes
// (-platform, -display, -style, -reverse, ...; with one or two dashes) and its own. A
// switch's value goes with it; "-switch=value" is given to Qt as "-switch" "value", the
// form Qt reads for every switch. After a command of the program's own ("convert",
// "merge"), everything is the command's.
struct SplitArguments {
    QList<QByteArray> qt;
    QList<QByteArray> own;
};
SplitArguments splitQtArguments(const QList<QByteArray>& arguments);

}  // namespace glimora
