#include "support/viewerfixture.h"

#include "widgets/session.h"
#include "viewer/viewerwindow.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtTest>

namespace glimora::test {

bool KeyRecorder::eventFilter(QObject* o, QEvent* e) {
    // Only presses delivered to widgets are recorded, and returning false lets every event go on
    // to its target.
    if (e->type() == QEvent::KeyPress && o->isWidgetType()) keys << static_cast<QKeyEvent*>(e)->key();
    return false;
}

int viewerWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<viewer::ViewerWindow*>(w)) ++n;
    return n;
}

void wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods) {
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    // Only the vertical angle delta is set; the pixel delta stays empty. sendEvent delivers the
    // event synchronously, so its effect is there when wheel() returns.
    QWheelEvent ev(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &ev);
}

namespace {

quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xffffffffu;
    for (char c : data) {
        crc ^= quint8(c);
        // (0u - (crc & 1u)) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

QByteArray pngHeaderOnly(quint32 w, quint32 h) {
    auto be = [](quint32 v) {
        QByteArray b(4, 0);
        // Big-endian, as PNG stores its integers: 1920 becomes the bytes 00 00 07 80.
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xff);
        return b;
    };
    auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        const QByteArray body = type + data;
        // The length counts only the data, while the CRC covers type and data, as in every PNG
        // chunk.
        return be(quint32(data.size())) + body + be(crc32(body));
    };
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be(w) + be(h) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
           chunk("IDAT", QByteArray("\x78\x9c\x63\x00\x00", 5)) + chunk("IEND", QByteArray());
}

void ViewerFixture::writeAll(const QStringList& names) {
    // A failing QVERIFY here returns from writeAll only: the test is marked failed, but the caller
    // goes on.
    auto wanted = [&names](const char* name) { return names.contains(QLatin1String(name)); };
    if (wanted("5000x4000.jpg")) QVERIFY(test::writePicture(pic("5000x4000.jpg"), {5000, 4000}, "jpg", 60));
    if (wanted("4000x3000.jpg")) QVERIFY(test::writePicture(pic("4000x3000.jpg"), {4000, 3000}, "jpg", 60));
    if (wanted("3000x1100.png")) QVERIFY(test::writePicture(pic("3000x1100.png"), {3000, 1100}));
    if (wanted("1000x700.png")) QVERIFY(test::writePicture(pic("1000x700.png"), {1000, 700}));
    if (wanted("1920x1080.png")) QVERIFY(test::writePicture(pic("1920x1080.png"), {1920, 1080}));
    if (wanted("1919x2000.png")) QVERIFY(test::writePicture(pic("1919x2000.png"), {1919, 2000}));
    if (wanted("100x400.png")) QVERIFY(test::writePicture(pic("100x400.png"), {100, 400}));

    if (wanted("200x100.png")) {
        // 200 x 100 with a transparent right half.
        QImage alpha(200, 100, QImage::Format_ARGB32);
        // Everything starts fully transparent and only the left 100 columns are painted, which
        // leaves the right half at alpha 0.
        alpha.fill(qRgba(0, 0, 0, 0));
        QPainter(&alpha).fillRect(0, 0, 100, 100, QColor(10, 20, 200));
        QVERIFY(alpha.save(pic("200x100.png")));
    }

    if (wanted("turn.png")) {
        // 60 x 40, grey with a red 10 x 10 block centred at (15, 10).
        QImage turn(60, 40, QImage::Format_RGB32);
        turn.fill(qRgb(128, 128, 128));
        QPainter(&turn).fillRect(10, 5, 10, 10, Qt::red);
        QVERIFY(turn.save(pic("turn.png")));
    }

    if (wanted("broken.jpg")) QVERIFY(dir_->writeText("broken.jpg", QByteArray("not a picture at all")));
    // Reads the file written earlier in this same call, so names must also hold 1000x700.png;
    // otherwise the open fails.
    if (wanted("truncated.png")) {  // the first 200 bytes of 1000x700.png
        QFile png(pic("1000x700.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(dir_->writeText("truncated.png", png.read(200)));
    }
    // 30000 x 30000 is 900 000 000 pixels, claimed by a file of a few dozen bytes.
    if (wanted("huge.png")) QVERIFY(dir_->writeText("huge.png", pngHeaderOnly(30000, 30000)));
    if (wanted("just-over.png")) {
        QVERIFY(dir_->writeText("just-over.png", pngHeaderOnly(15000, 13334)));  // 200 010 000 pixels
    }
}

void ViewerFixture::initCase(const QStringList& pictures) {
    dir_ = std::make_unique<test::TempWorkDir>();
    writeAll(pictures);
    dialogs_ = test::installScriptedDialogs();
    wall_ = std::make_unique<FakeWall>();
    wall_->setGeometry(0, 0, 1920, 1080);
    wall_->show();
    qApp->installEventFilter(&recorder_);
}

void ViewerFixture::initViewer() {
    Session& st = session();
    st.display.pw_root = 1920;
    st.display.ph_root = 1080;
    st.display.show_x = 0;
    st.settings().color = 1;  // bg2
    st.settings().start = 0;
    st.fx = 0;
    st.browsing.pic_del.clear();
    wall_->presses = wall_->releases = wall_->keys = 0;
}

void ViewerFixture::cleanupViewer() {
    viewer::closeCurrent();
    flushDeletes();
    // A closed viewer still exists until its deferred deletion is sent, so the count is only
    // meaningful after flushDeletes.
    QCOMPARE(viewerWindows(), 0);
}

void ViewerFixture::cleanupCase() {
    qApp->removeEventFilter(&recorder_);
    wall_.reset();
    // The path is read before dir_ is reset, because the check runs after the directory object is
    // gone.
    const QString folder = dir_->path();
    dir_.reset();
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
}

}  // namespace glimora::test
