#include "app/cycle.h"

#include "widgets/cyclerequests.h"

#include "base/log.h"
#include "browser/wall.h"
#include "start/startwindow.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace glimora {

namespace {

QPointer<StartWindow>& startPtr() {
    static QPointer<StartWindow> p;
    return p;
}

QPointer<Wall>& wallPtr() {
    static QPointer<Wall> p;
    return p;
}

// The program ends when neither main window exists once a transition has settled.
void watch(QWidget* w) {
    QObject::connect(w, &QObject::destroyed, qApp, [] {
        QTimer::singleShot(0, qApp, [] {
            if (!startPtr() && !wallPtr()) QCoreApplication::quit();
        });
    });
}

void closeStart() {
    if (StartWindow* s = startPtr()) {
        startPtr() = nullptr;
        s->close();
        s->deleteLater();
    }
}

}  // namespace

// The windows' requests reach the cycle's own functions, once connected.
static void connectRequests() {
    static bool connected = false;
    if (connected) return;
    connected = true;
    CycleRequests& r = cycleRequests();
    QObject::connect(&r, &CycleRequests::wallRequested, qApp, [] { gm(); }, Qt::DirectConnection);
    QObject::connect(&r, &CycleRequests::startRebuildRequested, qApp, [] { st0(); }, Qt::DirectConnection);
    QObject::connect(&r, &CycleRequests::wallLeft, qApp, [] { returnFromWall(); }, Qt::DirectConnection);
    QObject::connect(&r, &CycleRequests::quitRequested, qApp, [] { endProgram(); }, Qt::DirectConnection);
}

void hello_s() {
    connectRequests();
    try {
        auto* w = new StartWindow();
        w->setAttribute(Qt::WA_DeleteOnClose);
        startPtr() = w;
        watch(w);
        w->show();
    } catch (const std::exception& e) {
        qCCritical(lcGlimora) << "the start window cannot be built:" << e.what();
        QCoreApplication::exit(1);
    }
}

void st0() {
    closeStart();
    hello_s();
}

void gm() {
    connectRequests();
    closeStart();
    try {
        auto* wall = new Wall();
        wall->setAttribute(Qt::WA_DeleteOnClose);
        wallPtr() = wall;
        watch(wall);
        wall->show();
    } catch (const std::exception& e) {
        qCCritical(lcGlimora) << "the wall cannot be built:" << e.what();
        hello_s();
    }
}

void returnFromWall() {
    if (Wall* w = wallPtr()) {
        wallPtr() = nullptr;
        w->close();
        w->deleteLater();
    }
    hello_s();
}

void endProgram() {
    closeStart();
    if (Wall* w = wallPtr()) {
        wallPtr() = nullptr;
        w->close();
        w->deleteLater();
    }
    QCoreApplication::quit();
}

QWidget* startWindow() {
    return startPtr();
}

QWidget* wallWindow() {
    return wallPtr();
}

}  // namespace glimora
