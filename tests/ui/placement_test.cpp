// Windows placed beside another stay wholly on that window's screen, on two offscreen
// monitors (1920 x 1080, and 1280 x 1024 to its right): the tips panel and the modal
// settings window beside the start window, and the viewers over the wall; with panels
// on the monitors, wholly on the part the panels leave free.
#include "widgets/session.h"
#include "app/cycle.h"
#include "settings/settingswindow.h"
#include "start/startwindow.h"
#include "start/tipspanel.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "viewer/viewers.h"
#include "widgets/placement.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>

using namespace glimora;
using namespace glimora::test;

namespace {

QRect screenArea(int index) {
    return QGuiApplication::screens().at(index)->availableGeometry();
}

}  // namespace

class PlacementTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> wd_;

    StartWindow* buildAt(QPoint at) {
        session().hello_wz_X = at.x();
        session().hello_wz_y = at.y();
        cycle().hello_s();
        auto* w = qobject_cast<StartWindow*>(cycle().startWindow());
        if (!w || !QTest::qWaitForWindowExposed(w)) return nullptr;
        return w;
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(screenArea(0), QRect(0, 0, 1920, 1080));
        QCOMPARE(screenArea(1), QRect(1920, 0, 1280, 1024));
    }

    void init() {
        resetCycle();
        wd_ = std::make_unique<TempWorkDir>();
        installScriptedDialogs();
    }

    void cleanup() {
        setAvailableArea(nullptr);
        viewer::closeCurrent();
        cycle().endProgram();
        flushDeletes();
        QTRY_VERIFY(cycle().startWindow() == nullptr);
        setDialogs(nullptr);
        wd_.reset();
    }

    void besideTheStartWindow_data() {
        QTest::addColumn<QPoint>("start");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QPoint>("tips");
        QTest::addColumn<QPoint>("settings");
        // Wanted: tips at x + 390, settings at x - 389, both at the start window's top.
        QTest::newRow("room on both sides") << QPoint(700, 300) << 0 << QPoint(1090, 300) << QPoint(311, 300);
        QTest::newRow("left edge") << QPoint(5, 300) << 0 << QPoint(395, 300) << QPoint(0, 300);
        QTest::newRow("partly beyond the left edge") << QPoint(-50, 120) << 0 << QPoint(340, 120) << QPoint(0, 120);
        QTest::newRow("right edge") << QPoint(1526, 300) << 0 << QPoint(1530, 300) << QPoint(1137, 300);
        QTest::newRow("bottom edge") << QPoint(700, 900) << 0 << QPoint(1090, 670) << QPoint(311, 670);
        // On the second monitor the first one's room does not count.
        QTest::newRow("second screen, left edge") << QPoint(1925, 100) << 1 << QPoint(2315, 100) << QPoint(1920, 100);
        QTest::newRow("second screen, right edge") << QPoint(2806, 100) << 1 << QPoint(2810, 100) << QPoint(2417, 100);
        QTest::newRow("second screen, bottom") << QPoint(2200, 800) << 1 << QPoint(2590, 614) << QPoint(1920, 614);
    }

    void besideTheStartWindow() {
        QFETCH(QPoint, start);
        QFETCH(int, screen);
        QFETCH(QPoint, tips);
        QFETCH(QPoint, settings);

        StartWindow* w = buildAt(start);
        QVERIFY(w);
        QCOMPARE(w->pos(), start);

        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("tips_button")), Qt::LeftButton);
        TipsPanel* panel = w->tipsPanel();
        QVERIFY(panel);
        QCOMPARE(panel->pos(), tips);
        QVERIFY(screenArea(screen).contains(panel->frameGeometry()));

        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("settings_button")), Qt::LeftButton);
        auto* dialog = w->findChild<SettingsWindow*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->pos(), settings);
        QVERIFY(screenArea(screen).contains(dialog->frameGeometry()));
    }

    // A dock of 64 pixels on the left and a panel of 40 at the bottom of the first
    // monitor, a panel of 30 at the top of the second: windows keep off them.
    void besideTheStartWindowWithPanels_data() {
        QTest::addColumn<QPoint>("start");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QPoint>("tips");
        QTest::addColumn<QPoint>("settings");
        QTest::newRow("room on both sides") << QPoint(700, 300) << 0 << QPoint(1090, 300) << QPoint(311, 300);
        QTest::newRow("left and bottom") << QPoint(10, 900) << 0 << QPoint(400, 630) << QPoint(64, 630);
        QTest::newRow("second screen, top right") << QPoint(2806, 5) << 1 << QPoint(2810, 30) << QPoint(2417, 30);
        QTest::newRow("second screen, bottom") << QPoint(2200, 800) << 1 << QPoint(2590, 614) << QPoint(1920, 614);
    }

    void besideTheStartWindowWithPanels() {
        QFETCH(QPoint, start);
        QFETCH(int, screen);
        QFETCH(QPoint, tips);
        QFETCH(QPoint, settings);
        const QList<QRect> free = {QRect(64, 0, 1856, 1040), QRect(1920, 30, 1280, 994)};
        setAvailableArea([free](const QScreen* s) { return free.at(QGuiApplication::screens().indexOf(s)); });

        StartWindow* w = buildAt(start);
        QVERIFY(w);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("tips_button")), Qt::LeftButton);
        TipsPanel* panel = w->tipsPanel();
        QVERIFY(panel);
        QCOMPARE(panel->pos(), tips);
        QVERIFY(free.at(screen).contains(panel->frameGeometry()));

        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("settings_button")), Qt::LeftButton);
        auto* dialog = w->findChild<SettingsWindow*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->pos(), settings);
        QVERIFY(free.at(screen).contains(dialog->frameGeometry()));
    }

    // The viewers keep to the wall's screen. The wall opens on the second monitor; the
    // display file either matches it or was written for another layout (a 1920 x 1080
    // display there).
    void viewersStayOnTheWallsScreen_data() {
        QTest::addColumn<bool>("fitted");
        QTest::addColumn<QSize>("display");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("window");
        // The display as it is: canvas 1280 - 100 wide at show_x + 50.
        QTest::newRow("actual size, second display") << false << QSize(1280, 1024) << QSize(5000, 4000)
                                                     << QRect(1970, 50, 1180, 904);
        // Stale display: wanted x show_x + (1920 - 1000) / 2 = 2380, the right edge 3380.
        QTest::newRow("actual size, stale display") << false << QSize(1920, 1080) << QSize(1000, 700)
                                                    << QRect(2200, 50, 1000, 700);
        // Stale display: wanted x show_x + (1920 - 800) / 2 = 2480; 800 x 650 at y 40.
        QTest::newRow("fitted, stale display") << true << QSize(1920, 1080) << QSize(800, 600)
                                               << QRect(2400, 40, 800, 650);
    }

    void viewersStayOnTheWallsScreen() {
        QFETCH(bool, fitted);
        QFETCH(QSize, display);
        QFETCH(QSize, picture);
        QFETCH(QRect, window);

        const QString file = wd_->file(QStringLiteral("picture.png"));
        QVERIFY(writePicture(file, picture));
        Session& st = session();
        st.display.pw_root = display.width();
        st.display.ph_root = display.height();
        st.display.show_x = 1920;

        SessionWindow wall(st, nullptr, Qt::Window | Qt::FramelessWindowHint);
        wall.setGeometry(screenArea(1));
        wall.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wall));
        QCOMPARE(wall.screen(), QGuiApplication::screens().at(1));

        if (fitted)
            viewer::big_img_full(&wall, file);
        else
            viewer::big_img(&wall, file);
        QVERIFY(viewerSettledOpen());
        QWidget* v = viewer::current();
        QVERIFY(v);
        QCOMPARE(QRect(v->pos(), v->size()), window);
        QVERIFY(screenArea(1).contains(v->frameGeometry()));
        viewer::closeCurrent();
        flushDeletes();
    }
};

QTEST_MAIN(PlacementTest)
#include "placement_test.moc"
