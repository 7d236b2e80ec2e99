// The wall menu's screen snapshot ("生成壁纸") and companion launch ("Marrowdeck").
#include "browser/snapshot.h"

#include "base/appstate.h"
#include "widgets/cyclerequests.h"
#include "widgets/dialogs.h"
#include "base/atomicfile.h"
#include "base/files.h"
#include "base/seams.h"
#include "widgets/markactions.h"
#include "browser/wall.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <exception>

namespace glimora {

namespace {

int g_snapshotDelayMs = 500;

// Waits on the GUI thread without taking input: pending paints run (so the place where
// the menu was is drawn again before the capture), key and mouse input waits until after.
void waitWithoutInput(int ms) {
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Captures the primary display and writes it whole; false when nothing was written.
bool saveScreen(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull())
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "PNG")) {
        qCWarning(lcGlimora) << "snapshot not encoded:" << file;
        return false;
    }
    shot = QPixmap();  // released before the write
    QString error;
    if (!writeFileAtomic(file, png, &error)) {
        qCWarning(lcGlimora).noquote() << "snapshot not written:" << file << error;
        return false;
    }
    return true;
}

}  // namespace

void setSnapshotDelay(int ms) {
    g_snapshotDelayMs = ms;
}

int snapshotDelay() {
    return g_snapshotDelayMs;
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

void time_full(QWidget* wall) {
    try {
        const QDateTime stamp = now();
        // Only from the closed menu: a pop-up still on screen would be in the picture.
        if (QApplication::activePopupWidget())
            return;
        const QPointer<QWidget> owner(wall);
        waitWithoutInput(g_snapshotDelayMs);
        const QString file = joinNative(QDir::toNativeSeparators(QDir::currentPath()), snapshotFileName(stamp));
        if (!saveScreen(file))
            return;
        if (!dialogs().ask(owner, QStringLiteral("保存壁纸"), QStringLiteral("壁纸已保存，是否全屏浏览，查看壁纸？")))
            return;
        // Leaving without the deletion flow: the marks are dropped, nothing is deleted.
        state().pic_del.clear();
        emit cycleRequests().quitRequested();
        if (!open_fp(file))
            qCWarning(lcGlimora) << "cannot open" << file;
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "time_full failed:" << e.what();
    }
}

void open_sibling(QWidget* wall) {
    try {
        if (auto* w = qobject_cast<Wall*>(wall)) {
            w->bye();
        } else {
            del_pic_ok(wall);
            emit cycleRequests().wallLeft();
        }
        startCompanion();
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "open_sibling failed:" << e.what();
    }
}

}  // namespace glimora
