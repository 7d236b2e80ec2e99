// The cycle of main windows: exactly one of the start window and the wall exists. The
// cycle owns what the windows share (the session: settings, what is browsed, the display,
// the thumbnail service) and hands it to each window it builds. GUI thread only.
#pragma once

#include "base/background.h"
#include "library/thumbcache.h"
#include "widgets/cyclerequests.h"
#include "widgets/screenprofile.h"
#include "widgets/session.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace glimora {

class StartWindow;
class Wall;

class Cycle : public QObject {
    Q_OBJECT
public:
    Cycle();
    ~Cycle() override;  // closes the windows, the thumbnail service stops, then all background work

    Session& session() { return session_; }

    // Builds and shows a fresh start window.
    void hello_s();
    // Closes the start window and builds a fresh one (settings applied).
    void st0();
    // Closes the start window and opens the wall on page y_ini.
    void gm();
    // Closes the wall and builds a fresh start window (after the deletion flow).
    void returnFromWall();
    // Closes every window; the program ends.
    void endProgram();

    QWidget* startWindow() const;
    QWidget* wallWindow() const;

private:
    void watch(QWidget* w);
    void closeStart();
    void closeWall();

    // First made, last ended: every worker of the windows and the cache is a lane of it.
    Background background_;
    ThumbCache thumbs_;
    CycleRequests requests_;
    ScreenProfile screenProfile_;  // read once here, watched for changes while the program runs
    Session session_;
    QPointer<StartWindow> start_;
    QPointer<Wall> wall_;
};

}  // namespace glimora
