// The screens' colour profiles: sRGB where no X11 server publishes any (the offscreen
// platform of the widget tests); under Xvfb (tests/e2e/qtest-under-xvfb.sh), the root
// window's _ICC_PROFILE read at start and again when another client changes it.
#include "widgets/screenprofile.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace glimora;

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another client of the same server, as a colour manager would be.
class ColourManager {
public:
    ColourManager() : conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 12, "_ICC_PROFILE"), nullptr);
        atom_ = r ? r->atom : XCB_ATOM_NONE;
        std::free(r);
    }
    ~ColourManager() { xcb_disconnect(conn_); }
    bool ok() const { return atom_ != XCB_ATOM_NONE; }
    void publish(const QByteArray& bytes) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_CARDINAL, 8, uint32_t(bytes.size()),
                            bytes.constData());
        xcb_aux_sync();
    }
    void withdraw() {
        xcb_delete_property(conn_, root_, atom_);
        xcb_aux_sync();
    }

private:
    // Waits until the server has done what was asked.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
};

}  // namespace

class ScreenProfileTest : public QObject {
    Q_OBJECT

private slots:
    void withoutX11EveryScreenIsSrgb() {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) QSKIP("runs on the offscreen platform");
        ScreenProfile profiles;
        QVERIFY(!profiles.watching());
        QVERIFY(profiles.target(0).isSrgb());
        QVERIFY(profiles.target(QGuiApplication::primaryScreen()).isSrgb());
        QVERIFY(profiles.target(7).isSrgb());
    }

    void readsTheRootWindowAtStartAndOnEveryChange() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs X11: run under Xvfb");
        const QByteArray prophoto = fileBytes("/usr/share/color/icc/colord/ProPhotoRGB.icc");
        const QByteArray adobe = fileBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
        QVERIFY(!prophoto.isEmpty() && !adobe.isEmpty());
        ColourManager manager;
        QVERIFY(manager.ok());
        manager.publish(prophoto);

        ScreenProfile profiles;
        QVERIFY(profiles.watching());
        QCOMPARE(profiles.target(0).icc(), prophoto);
        QCOMPARE(profiles.target(QGuiApplication::primaryScreen()).icc(), prophoto);
        QSignalSpy changed(&profiles, &ScreenProfile::changed);

        manager.publish(adobe);
        QVERIFY(changed.wait(10000));
        QCOMPARE(profiles.target(0).icc(), adobe);

        manager.withdraw();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
        QVERIFY(profiles.target(0).isSrgb());

        // Broken bytes from outside mean sRGB; a valid profile after them is taken again.
        manager.publish(prophoto.left(300));
        manager.publish(QByteArray(5000, 'x'));
        manager.publish(adobe);
        QTRY_COMPARE_WITH_TIMEOUT(profiles.target(0).icc(), adobe, 10000);
        manager.publish(prophoto.left(prophoto.size() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(profiles.target(0).isSrgb(), 10000);
    }
};

QTEST_MAIN(ScreenProfileTest)
#include "screenprofile_test.moc"
