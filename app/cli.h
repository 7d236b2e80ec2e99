// The command line: the document converter and the merger for scripts and batch work,
// without windows ("glimora convert ...", "glimora merge ...", "glimora --help"). It
// needs no display (except merge --fit-screen) and touches no file of the working
// directory other than what it is told to read and write. Main thread only. What the
// arguments ask for is read by the library (library/commandline.h); this face makes the
// application object and the process-wide set-up, runs the request, prints and gives the
// exit status.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "library/commandline.h"  // pathsToOpen

namespace glimora {

// True when the program was given arguments other than paths to open: the command line
// runs instead of the windows.
bool wantsCommandLine(int argc, char** argv);

// Builds its own application object and the run's background work (ended before the
// application object), runs the command and returns the exit status:
// 0 done, 1 the work failed (a file that cannot be read or written), 2 the command line
// itself is wrong. Errors are one line on stderr; the result's path goes to stdout.
// argv holds the program's own arguments; `qtSwitches` (Qt's own, set aside by
// splitQtArguments) go to the application object when the command opens the display.
int runCommandLine(int argc, char** argv, const QList<QByteArray>& qtSwitches = {});

}  // namespace glimora
