// The shared fixture of the viewers' tests on a 1920 x 1080 screen: a temporary folder of
// generated pictures (odd sizes, alpha, broken, truncated, huge headers), a stand-in for
// the wall, and helpers to find, count and drive the viewer windows. GUI thread.
#pragma once

#include "support/testsupport.h"
#include "support/uisupport.h"
#include "viewer/viewers.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QStringList>
#include "support/uisupport.h"
#include "widgets/session.h"

#include <QWidget>

#include <memory>

namespace glimora::test {

// Stands in for the wall: counts the input that reaches it.
class FakeWall : public SessionWindow {
public:
    FakeWall() : SessionWindow(glimora::test::session(), nullptr, Qt::Window) {}
    int presses = 0;
    int releases = 0;
    int keys = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

// Stands in for the wall's application-wide navigation keys.
class KeyRecorder : public QObject {
public:
    QList<int> keys;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
};

// The open viewer as a T, once the requests made so far have settled.
template <typename T>
T* currentAs() {
    viewerSettledOpen();
    return qobject_cast<T*>(viewer::current());
}

// Viewer windows that exist, shown or not.
int viewerWindows();
// A wheel event at the widget's centre.
void wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier);
// A PNG file whose header claims the given size and that holds almost no pixel data.
QByteArray pngHeaderOnly(quint32 w, quint32 h);

inline constexpr QRgb kRed = qRgb(255, 0, 0);
inline constexpr QRgb kBlack = qRgb(0, 0, 0);

// Mixed into each viewer test class: initCase() from initTestCase(), initViewer() from
// init(), cleanupViewer() from cleanup() and cleanupCase() from cleanupTestCase().
class ViewerFixture {
protected:
    std::unique_ptr<TempWorkDir> dir_;
    std::unique_ptr<FakeWall> wall_;
    ScriptedDialogs* dialogs_ = nullptr;
    // Installed before the first viewer opens, as the wall's keys are: it sees what the
    // viewers let pass.
    KeyRecorder recorder_;

    QString pic(const QString& name) const { return dir_->file(name); }

    // Writes the named pictures of the fixture's set into the folder: "5000x4000.jpg",
    // "4000x3000.jpg", "3000x1100.png", "1000x700.png", "1920x1080.png", "1919x2000.png",
    // "100x400.png", "200x100.png" (right half transparent), "turn.png" (60 x 40, red block
    // at 15, 10), "broken.jpg", "truncated.png" (needs "1000x700.png"), "huge.png"
    // (30000 x 30000 header), "just-over.png" (just over 200 megapixels).
    void writeAll(const QStringList& names);
    // The folder with the named pictures, the dialog seam, the stand-in wall, the key recorder.
    void initCase(const QStringList& pictures);
    void initViewer();
    void cleanupViewer();
    void cleanupCase();
};

}  // namespace glimora::test
