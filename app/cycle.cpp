#include "app/cycle.h"

#include "base/log.h"
#include "base/settings.h"
#include "browser/wall.h"
#include "start/startwindow.h"

#include <QApplication>
#include <QTimer>

namespace glimora {

Cycle::Cycle() : thumbs_(background_, mkpath), session_(background_, thumbs_, requests_) {
    session_.screenProfile = &screenProfile_;
    connect(&requests_, &CycleRequests::wallRequested, this, [this] { gm(); }, Qt::DirectConnection);
    connect(&requests_, &CycleRequests::startRebuildRequested, this, [this] { st0(); }, Qt::DirectConnection);
    connect(&requests_, &CycleRequests::wallLeft, this, [this] { returnFromWall(); }, Qt::DirectConnection);
    connect(&requests_, &CycleRequests::quitRequested, this, [this] { endProgram(); }, Qt::DirectConnection);
}

Cycle::~Cycle() {
    // The windows use the session: they go first.
    delete start_.data();
    delete wall_.data();
    // Favourites asked for and pictures on their way to the trash are finished; the rest
    // of the windows' work (scans, pictures for viewers gone) is dropped with the session.
    session_.work.favourites.wait();
    session_.work.trash.wait();
}

// The program ends when neither main window exists once a transition has settled.
void Cycle::watch(QWidget* w) {
    connect(w, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!start_ && !wall_) QCoreApplication::quit();
        });
    });
}

void Cycle::closeStart() {
    if (StartWindow* s = start_) {
        start_ = nullptr;
        s->close();
        s->deleteLater();
    }
}

void Cycle::closeWall() {
    if (Wall* w = wall_) {
        wall_ = nullptr;
        w->close();
        w->deleteLater();
    }
}

void Cycle::hello_s() {
    try {
        auto* w = new StartWindow(session_);
        w->setAttribute(Qt::WA_DeleteOnClose);
        start_ = w;
        watch(w);
        w->show();
    } catch (const std::exception& e) {
        qCCritical(lcGlimora) << "the start window cannot be built:" << e.what();
        QCoreApplication::exit(1);
    }
}

void Cycle::st0() {
    closeStart();
    hello_s();
}

void Cycle::gm() {
    closeStart();
    try {
        auto* wall = new Wall(session_);
        wall->setAttribute(Qt::WA_DeleteOnClose);
        wall_ = wall;
        watch(wall);
        wall->show();
    } catch (const std::exception& e) {
        qCCritical(lcGlimora) << "the wall cannot be built:" << e.what();
        hello_s();
    }
}

void Cycle::returnFromWall() {
    closeWall();
    hello_s();
}

void Cycle::endProgram() {
    closeStart();
    closeWall();
    QCoreApplication::quit();
}

QWidget* Cycle::startWindow() const {
    return start_;
}

QWidget* Cycle::wallWindow() const {
    return wall_;
}

}  // namespace glimora
