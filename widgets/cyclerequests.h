// What the windows ask of the window cycle. A window emits; the cycle (app/cycle.h), which
// owns this object and hands it down in the session, acts at once (direct connections).
// GUI thread only.
#pragma once

#include <QObject>

namespace glimora {

class CycleRequests : public QObject {
    Q_OBJECT
signals:
    // The start button: close the start window, open the wall on page y_ini.
    void wallRequested();
    // New settings: close the start window and build a fresh one.
    void startRebuildRequested();
    // Leaving the wall (after its deletion flow): close the wall, build a start window.
    void wallLeft();
    // Close every window; the program ends.
    void quitRequested();
};

}  // namespace glimora
