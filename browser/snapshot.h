// The wall menu's screen snapshot and the companion program launch. GUI thread only
// (the snapshot's encoding and writing run on a worker).
#pragma once

#include <QDateTime>
#include <QString>

class QTimer;
class QWidget;

namespace glimora {

struct Session;

// "Glimora_全屏壁纸_{stamp}.png".
QString snapshotFileName(const QDateTime& time);
// The companion program to start, looked for in the working directory: the 32-bit name
// first, then the 64-bit one; empty when neither exists.
QString companionProgram();

// The wait before the capture, in milliseconds (500; tests make it shorter).
void setSnapshotDelay(Session& session, int ms);
int snapshotDelay(const Session& session);
// The timer of that wait while it runs, else nullptr: its interval is the delay the
// snapshot waits; tests end the wait early by starting it again with 0.
QTimer* snapshotWait(const Session& session);

// Starts the companion program through the desktop, or opens the home page when
// neither companion is there.
void startCompanion();

// "生成壁纸": waits half a second (input held back), captures the primary display, encodes
// and writes it on a worker, then asks whether to view it; yes closes the wall and ends
// the program with the snapshot opened. Returns at once; one snapshot at a time.
void time_full(QWidget* wall);
// True from time_full until the question is asked (or the snapshot failed).
bool snapshotRunning(const Session& session);
// "Marrowdeck": leaves the wall as Escape does, then starts the companion or the home page.
void open_sibling(QWidget* wall);

}  // namespace glimora
