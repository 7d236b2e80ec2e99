// The wall menu's screen snapshot ("生成壁纸") and companion launch ("Marrowdeck").
#include "browser/snapshot.h"

#include "widgets/session.h"
#include "widgets/cyclerequests.h"
#include "widgets/dialogs.h"
#include "base/log.h"
#include "base/atomicfile.h"
#include "base/files.h"
#include "base/seams.h"
#include "widgets/markactions.h"
#include "browser/wall.h"
#include "library/pngwriter.h"
#include "widgets/screenprofile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace glimora {

namespace {


// Holds key and mouse input back from every window while the snapshot waits for its
// capture: the wall must not change under it. Paints still run, so the place where the
// menu was is drawn again before the capture.
class InputHold : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

// The primary display, captured on the GUI thread (the capture itself is quick).
QImage captureScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return screen->grabWindow(0).toImage();
}

// What the captured pixels are: the colours of the primary display, its profile where it
// has one, else sRGB. GUI thread.
PngColour screenColour(const QPointer<QWidget>& owner) {
    const ScreenProfile* profiles = nullptr;
    if (owner) {
        try {
            profiles = sessionOf(owner).screenProfile;
        } catch (const std::logic_error&) {
            // a window outside the cycle: its screen counts as sRGB
        }
    }
    const colour::ColourTarget target =
        profiles ? profiles->target(QGuiApplication::primaryScreen()) : colour::ColourTarget::srgb();
    return target.isSrgb() ? PngColour::srgb() : PngColour::profile(target.icc(), "Screen");
}

// Any thread: encodes the capture and writes it whole; false when nothing was written.
bool writeSnapshot(const QString& file, QImage shot, const PngColour& colour) {
    shot.convertTo(QImage::Format_RGB888);
    const Outcome<QByteArray> png = encodePng(shot, PngStyle::Auto, colour);
    shot = QImage();  // released before the write
    if (!png) {
        qCWarning(lcGlimora).noquote() << "snapshot not encoded:" << file << png.failure().detail;
        return false;
    }
    if (const sys::Status written = writeFileAtomic(file, *png); !written) {
        qCWarning(lcGlimora).noquote() << "snapshot not written:" << file << written.error().text();
        return false;
    }
    return true;
}

// GUI thread, once the file is written: the question, and what a yes does.
void snapshotWritten(Session& session, const QPointer<QWidget>& owner, const QString& file) {
    session.work.snapshotRunning = false;
    if (!dialogs().ask(owner, QStringLiteral("保存壁纸"), QStringLiteral("壁纸已保存，是否全屏浏览，查看壁纸？")))
        return;
    if (!owner) return;  // the wall is gone, and with it what it would leave
    // Leaving without the deletion flow: the marks are dropped, nothing is deleted.
    session.browsing.pic_del.clear();
    emit session.requests.quitRequested();
    if (!open_fp(file))
        qCWarning(lcGlimora) << "cannot open" << file;
}

// GUI thread, after the wait: capture, then encode and write on a worker.
void captureAndSave(Session& session, const QPointer<QWidget>& owner, const QDateTime& stamp) {
    QImage shot = captureScreen();
    if (shot.isNull()) {
        session.work.snapshotRunning = false;
        return;
    }
    const QString file = joinNative(QDir::toNativeSeparators(QDir::currentPath()), snapshotFileName(stamp));
    const PngColour colour = screenColour(owner);
    // The session outlives its lanes' jobs; its requests object is the guard.
    Session* s = &session;
    const QPointer<QObject> guard(&session.requests);
    session.work.snapshots.post([s, guard, owner, file, colour, shot = std::move(shot)]() mutable {
        bool written = false;
        try {
            written = writeSnapshot(file, std::move(shot), colour);
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << "snapshot not written:" << e.what();
        }
        deliver(guard, [s, owner, file, written] {
            if (!written) {
                s->work.snapshotRunning = false;  // nothing is reported
                return;
            }
            guarded("time_full", [&] { snapshotWritten(*s, owner, file); });
        });
    });
}

}  // namespace

void setSnapshotDelay(Session& session, int ms) {
    session.work.snapshotDelayMs = ms;
}

int snapshotDelay(const Session& session) {
    return session.work.snapshotDelayMs;
}

QTimer* snapshotWait(const Session& session) {
    const QPointer<QTimer>& wait = session.work.snapshotWait;
    return wait && wait->isActive() ? wait.data() : nullptr;
}

QString snapshotFileName(const QDateTime& time) {
    return QStringLiteral("Glimora_全屏壁纸_") + timeStamp(time) + QStringLiteral(".png");
}

QString companionProgram() {
    for (const QString& name : {QStringLiteral("Marrowdeck32.exe"), QStringLiteral("Marrowdeck64.exe")}) {
        const QString path = joinNative(QDir::toNativeSeparators(QDir::currentPath()), name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void startCompanion() {
    const QString program = companionProgram();
    if (program.isEmpty()) {
        if (!desktopOpen(homePageUrl(), true))
            qCWarning(lcGlimora) << "cannot open the home page";
        return;
    }
    if (!desktopOpen(program, false))
        qCWarning(lcGlimora) << "cannot start" << program;
}

bool snapshotRunning(const Session& session) {
    return session.work.snapshotRunning;
}

void time_full(QWidget* wall) {
    try {
        Session& session = sessionOf(wall);
        if (session.work.snapshotRunning)
            return;  // one at a time
        const QDateTime stamp = now();
        // Only from the closed menu: a pop-up still on screen would be in the picture.
        if (QApplication::activePopupWidget())
            return;
        session.work.snapshotRunning = true;
        Session* s = &session;
        const QPointer<QWidget> owner(wall);
        auto* hold = new InputHold;
        QCoreApplication::instance()->installEventFilter(hold);
        auto* wait = new QTimer(QCoreApplication::instance());
        wait->setSingleShot(true);
        QObject::connect(wait, &QTimer::timeout, &session.requests, [s, owner, stamp, hold, wait] {
            wait->deleteLater();
            delete hold;
            try {
                captureAndSave(*s, owner, stamp);
            } catch (const std::exception& e) {
                s->work.snapshotRunning = false;
                qCWarning(lcGlimora) << "time_full failed:" << e.what();
            }
        });
        session.work.snapshotWait = wait;
        wait->start(qMax(0, session.work.snapshotDelayMs));
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "time_full failed:" << e.what();
    }
}

void open_sibling(QWidget* wall) {
    try {
        Session& session = sessionOf(wall);  // outlives the wall being left
        if (auto* w = qobject_cast<Wall*>(wall)) {
            w->bye();
        } else {
            del_pic_ok(wall);
            emit session.requests.wallLeft();
        }
        // The companion sees the folder without the pictures just sent to the trash.
        afterTrash(session, qApp, [] { guarded("open_sibling", [] { startCompanion(); }); });
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "open_sibling failed:" << e.what();
    }
}

}  // namespace glimora
