// The wall menu's screen snapshot and the companion program launch. GUI thread only.
#pragma once

#include <QDateTime>
#include <QString>

class QWidget;

namespace glimora {

// "Glimora_全屏壁纸_{stamp}.png".
QString snapshotFileName(const QDateTime& time);
// The companion program to start, looked for in the working directory: the 32-bit name
// first, then the 64-bit one; empty when neither exists.
QString companionProgram();

// The wait before the capture, in milliseconds (500; tests make it shorter).
void setSnapshotDelay(int ms);
int snapshotDelay();

// Starts the companion program through the desktop, or opens the home page when
// neither companion is there.
void startCompanion();

// "生成壁纸": waits half a second, captures the primary display, saves it, asks whether to
// view it; yes closes the wall and ends the program with the snapshot opened.
void time_full(QWidget* wall);
// "Marrowdeck": leaves the wall as Escape does, then starts the companion or the home page.
void open_sibling(QWidget* wall);

}  // namespace glimora
