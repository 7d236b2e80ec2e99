// The tips panel beside the start window: its contents and place, the button that
// toggles it, the logo release that closes it, and its end with the start window.
#include "widgets/session.h"
#include "base/configfile.h"
#include "app/cycle.h"
#include "start/startwindow.h"
#include "start/tipspanel.h"
#include "support/testsupport.h"
#include "support/uisupport.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace glimora;
using namespace glimora::test;

namespace {

// Builds the event with separate local and global points and delivers it at once with sendEvent,
// so the logo's handlers have run when this returns. A drag can then move the global point while
// the local one stays put.
void sendMouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

class TipsPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> wd_;

    // Returns null if the window never appears, or if the folder scan is still running after 30 s.
    // A null window is passed through as null for the test's QVERIFY to catch.
    StartWindow* build() {
        cycle().hello_s();
        auto* w = qobject_cast<StartWindow*>(cycle().startWindow());
        if (w && !QTest::qWaitForWindowExposed(w)) return nullptr;
        // The folder's scan runs beside the window: the count follows when it ends.
        if (w && !QTest::qWaitFor([w] { return !w->scanning(); }, 30000)) return nullptr;
        return w;
    }
    static QPushButton* tipsButton(QWidget* w) { return w->findChild<QPushButton*>(QStringLiteral("tips_button")); }
    static QPushButton* startButton(QWidget* w) { return w->findChild<QPushButton*>(QStringLiteral("la_start1")); }

private slots:
    // resetCycle comes first so that each test starts from a fresh cycle. The config written here
    // is the one that build() reads when hello_s opens the window.
    void init() {
        resetCycle();
        wd_ = std::make_unique<TempWorkDir>();
        installScriptedDialogs();
        // A folder with pictures, so that the start button rules enable the button.
        wd_->mkpath(QStringLiteral("pics"));
        // Two 30×20 pictures are enough for the start button's rule to enable it.
        for (int i = 1; i <= 2; ++i) writePicture(wd_->file(QStringLiteral("pics/%1.png").arg(i)), QSize(30, 20));
        Settings s;
        s.pic_dir = wd_->file(QStringLiteral("pics"));
        QVERIFY(wd_->writeText(QStringLiteral("config.ini"), serializeSettings(s)));
        // The start window opens at (200, 150). The panel's place at 291 and the unchanged
        // position at 386 are both derived from this point.
        session().hello_wz_X = 200;
        session().hello_wz_y = 150;
    }

    // Deferred deletions must run, and the start window must be gone, before the next test's
    // resetCycle. Otherwise a window from this test could outlive it.
    void cleanup() {
        cycle().endProgram();
        flushDeletes();
        QTRY_VERIFY(cycle().startWindow() == nullptr);
        setDialogs(nullptr);
        wd_.reset();
    }

    void buttonTogglesPanelBesideTheWindow() {
        StartWindow* w = build();
        QVERIFY(w);
        QVERIFY(startButton(w)->isEnabled());
        QVERIFY(!w->tipsPanel());

        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        QPointer<TipsPanel> panel = w->tipsPanel();
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        // tips_s is 1 while the panel is open and 0 once it has closed. The start button stays
        // disabled for as long as the panel is open.
        QCOMPARE(startOf()->tips_s(), 1);
        QVERIFY(!startButton(w)->isEnabled());
        // x + 390, not + 394: the panel covers the start window's last 4 pixels.
        QCOMPARE(panel->pos(), QPoint(200 + 390, 150));
        QCOMPARE(panel->size(), QSize(390, 410));
        // Equal minimum and maximum sizes mean the panel cannot be resized.
        QCOMPARE(panel->minimumSize(), panel->maximumSize());
        QVERIFY(panel->isWindow());
        QVERIFY(panel->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(panel->parentWidget(), static_cast<QWidget*>(w));
        QCOMPARE(panel->windowTitle(), QStringLiteral("Glimora"));

        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        // The second click deletes the panel rather than hiding it: the QPointer becomes null.
        QVERIFY(panel.isNull());
        QCOMPARE(startOf()->tips_s(), 0);
        QVERIFY(startButton(w)->isEnabled());

        // And once more: the button keeps toggling.
        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        QVERIFY(w->tipsPanel() && w->tipsPanel()->isVisible());
        QCOMPARE(startOf()->tips_s(), 1);
    }

    void panelShowsElevenTips() {
        StartWindow* w = build();
        QVERIFY(w);
        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        TipsPanel* panel = w->tipsPanel();
        QVERIFY(panel);
        auto* title = panel->findChild<QLabel*>(QStringLiteral("tips_title"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("使用技巧"));
        QCOMPARE(title->geometry(), QRect(40, 15, 78, 25));

        const QStringList texts = TipsPanel::tipTexts();
        QCOMPARE(texts.size(), 11);
        QCOMPARE(texts.first(), QStringLiteral("● 本软件为绿色软件，但是我们建议您在运行时放入单独文件夹。"));
        QCOMPARE(texts.last(), QStringLiteral("● 将目录下的图片拼接为一张图时，可以选择【行】或是【列】。"));
        for (int i = 0; i < 11; ++i) {
            auto* tip = panel->findChild<QLabel*>(QStringLiteral("tip%1").arg(i + 1));
            QVERIFY(tip);
            QCOMPARE(tip->text(), texts.at(i));
            // Tip i sits at y = 50 + 30·i. For example, tip 11 (i = 10) spans y 350–380, inside
            // the 410-pixel panel.
            QCOMPARE(tip->geometry(), QRect(20, 50 + 30 * i, 350, 30));
            QVERIFY(tip->isVisible());
            QVERIFY2(tip->fontMetrics().horizontalAdvance(tip->text()) <= tip->width(), "tip cut off");
        }
        // Tips on white inside the inner panel, the window's grey around it.
        const QImage img = panel->grab().toImage();
        QCOMPARE(img.size(), QSize(390, 410));
        // The point is x 362 and y 50 + 150 + 15 = 215, the middle of the sixth tip's row. It lies
        // just inside the tip's right edge at 20 + 350 = 370, where the short tip leaves the white
        // background bare.
        QCOMPARE(img.pixelColor(362, 50 + 30 * 5 + 15), QColor(Qt::white));  // right of the short sixth tip
    }

    void logoReleaseClosesPanel_data() {
        QTest::addColumn<bool>("drag");
        QTest::newRow("click on the logo") << false;
        QTest::newRow("end of a drag") << true;
    }

    void logoReleaseClosesPanel() {
        QFETCH(bool, drag);
        StartWindow* w = build();
        QVERIFY(w);
        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        QPointer<TipsPanel> panel = w->tipsPanel();
        QVERIFY(panel);
        const QPoint panelPos = panel->pos();

        auto* logo = w->findChild<QLabel*>(QStringLiteral("logo"));
        QVERIFY(logo);
        const QPoint at(30, 30);
        // The global point is the window's position plus (10, 8) plus the press point. This puts
        // the press at the same spot the window's own coordinates would give.
        sendMouse(logo, QEvent::MouseButtonPress, at, w->pos() + QPoint(10, 8) + at, Qt::LeftButton, Qt::LeftButton);
        if (drag) {
            sendMouse(logo, QEvent::MouseMove, at, QPoint(700, 500), Qt::NoButton, Qt::LeftButton);
            // The window moves so that the pressed point stays under the cursor. With the cursor
            // at (700, 500), the new position is (700 − 30 − 10, 500 − 30 − 8) = (660, 462).
            QCOMPARE(w->pos(), QPoint(700 - 30 - 10, 500 - 30 - 8));
            QVERIFY(panel);
            QCOMPARE(panel->pos(), panelPos);  // the panel does not follow
        }
        QVERIFY(panel);
        // The release closes the panel both after a plain click and after a drag. The release's
        // global point does not matter here.
        sendMouse(logo, QEvent::MouseButtonRelease, at, QPoint(700, 500), Qt::LeftButton, Qt::NoButton);
        QVERIFY(panel.isNull());
        QCOMPARE(startOf()->tips_s(), 0);
        QVERIFY(startButton(w)->isEnabled());

        // Opened again, it sits beside the window's new place.
        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        QVERIFY(w->tipsPanel());
        // The panel is placed from the window's current position each time it opens. After the
        // drag above that is (660 + 390, 462) = (1050, 462).
        QCOMPARE(w->tipsPanel()->pos(), w->pos() + QPoint(390, 0));
    }

    void logoReleaseWithoutPanelChangesNothing() {
        StartWindow* w = build();
        QVERIFY(w);
        auto* logo = w->findChild<QLabel*>(QStringLiteral("logo"));
        sendMouse(logo, QEvent::MouseButtonPress, QPoint(5, 5), w->pos() + QPoint(15, 13), Qt::LeftButton,
                  Qt::LeftButton);
        sendMouse(logo, QEvent::MouseButtonRelease, QPoint(5, 5), w->pos() + QPoint(15, 13), Qt::LeftButton,
                  Qt::NoButton);
        // With no panel open, a press and release on the logo opens nothing. Without a move event
        // the window also stays at (200, 150).
        QVERIFY(!w->tipsPanel());
        QCOMPARE(startOf()->tips_s(), 0);
        QCOMPARE(w->pos(), QPoint(200, 150));
    }

    void panelClosesWithTheStartWindow() {
        StartWindow* w = build();
        QVERIFY(w);
        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        QPointer<TipsPanel> panel = w->tipsPanel();
        QVERIFY(panel);
        QVERIFY(w->close());
        // Right after close() the panel may still exist but hidden. It is gone only once the
        // deferred deletions have run.
        QVERIFY(panel.isNull() || !panel->isVisible());
        QCOMPARE(startOf()->tips_s(), 0);
        flushDeletes();
        QTRY_VERIFY(panel.isNull());
    }

    void freshWindowOpensPanelAtFirstPress() {
        StartWindow* w = build();
        QVERIFY(w);
        QTest::mouseClick(tipsButton(w), Qt::LeftButton);
        QCOMPARE(startOf()->tips_s(), 1);
        QPointer<TipsPanel> old = w->tipsPanel();

        // st0 replaces the start window, and the old panel dies with the old one. Because tips_s
        // is back to 0, the fresh window's first click opens a panel instead of closing one.
        cycle().st0();  // as after saving the settings
        auto* fresh = qobject_cast<StartWindow*>(cycle().startWindow());
        QVERIFY(fresh && fresh != w);
        flushDeletes();
        QTRY_VERIFY(old.isNull());
        QCOMPARE(startOf()->tips_s(), 0);
        QTest::mouseClick(tipsButton(fresh), Qt::LeftButton);
        QVERIFY(fresh->tipsPanel() && fresh->tipsPanel()->isVisible());
        QCOMPARE(startOf()->tips_s(), 1);
    }
};

QTEST_MAIN(TipsPanelTest)
#include "tipspanel_test.moc"
