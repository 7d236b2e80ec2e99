// Showcase mode on a 1920 x 1080 screen: entered from the actual-size viewer, its wheel,
// menu and fitted variant, leaving to the wall, a short picture fitted to the width; and
// screenshots of the three viewers for the documentation.
#include "widgets/session.h"
#include "widgets/kit.h"
#include "support/uisupport.h"
#include "support/viewerfixture.h"
#include "viewer/actualviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/showcaseviewer.h"
#include "viewer/viewers.h"

#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QTest>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

class ViewersShowcaseTest : public QObject, protected ViewerFixture {
    Q_OBJECT

private slots:
    void initTestCase() { initCase({"4000x3000.jpg", "3000x1100.png", "1000x700.png"}); }
    void init() { initViewer(); }
    void cleanup() { cleanupViewer(); }
    void cleanupTestCase() { cleanupCase(); }

    void showcaseFromTheActualViewer() {
        big_img(wall_.get(), pic("4000x3000.jpg"));
        QVERIFY(viewerSettledOpen());
        const QPointer<ActualViewer> actual = currentAs<ActualViewer>();
        QVERIFY(actual && actual->showcaseButton());
        QTest::mouseClick(actual->showcaseButton(), Qt::LeftButton);
        auto* v = currentAs<ShowcaseViewer>();
        QVERIFY(v);
        QVERIFY(!v->fitted());
        QVERIFY(!actual || !actual->isVisible());  // closed, perhaps deleted already
        QCOMPARE(QRect(v->pos(), v->size()), QRect(0, 0, 1920, 1080));
        QVERIFY(v->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(v->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(v->canvas()->geometry(), QRect(0, 0, 1920, 1080));
        QCOMPARE(v->canvas()->scrollRegion(), QRect(0, 0, 4000, 3000));
        QCOMPARE(v->windowTitle(),
                 QStringLiteral(
                     "Glimora - 展示【原图】 - 【空格键】关闭当前窗口。 鼠标滚动查看Y轴，按下【Ctrl键】可切换X轴 。"));

        // The wheel and Ctrl+wheel reach every edge; one notch is two tenths of the display.
        PictureCanvas* c = v->canvas();
        wheel(c, -120);
        QCOMPARE(c->scrollPosition(), QPoint(0, 216));
        for (int i = 0; i < 20; ++i) {
            wheel(c, -1200);
            wheel(c, -1200, Qt::ControlModifier);
        }
        QCOMPARE(c->scrollPosition(), QPoint(4000 - 1920, 3000 - 1080));

        // The menu: three entries between two separators.
        QMenu* menu = v->menu();
        QStringList entries;
        for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, (QStringList{"展示模式(原图) 切换至:适应屏幕", "-", "鼠标滚轮移动图片,按住Ctrl键移动X轴", "-",
                                       "退出展示模式"}));
        QVERIFY(!menu->isTearOffEnabled());

        // Right press posts the menu; the hint entry changes nothing.
        QTest::mousePress(c, Qt::RightButton, {}, QPoint(300, 300));
        QTRY_VERIFY(menu->isVisible());
        menu->actions().at(2)->trigger();
        menu->hide();
        QCOMPARE(currentAs<ShowcaseViewer>(), v);

        // Switch to the fitted variant: 1920 x 1440, only vertical scrolling.
        menu->actions().at(0)->trigger();
        auto* fitted = currentAs<ShowcaseViewer>();
        QVERIFY(fitted && fitted != v && fitted->fitted());
        QCOMPARE(fitted->canvas()->scrollRegion(), QRect(0, 0, 1920, 1440));
        QCOMPARE(fitted->canvas()->maxScrollX(), 0);
        QCOMPARE(fitted->canvas()->maxScrollY(), 360);
        QCOMPARE(fitted->menu()->actions().at(0)->text(), QStringLiteral("展示模式(适应屏幕) 切换至:原始大小"));

        // Leaving goes back to the wall, not to the actual-size viewer.
        fitted->menu()->actions().at(4)->trigger();
        QVERIFY(!viewer::current());
        flushDeletes();
        QCOMPARE(viewerWindows(), 0);
    }

    void showcaseFittedShortPicture() {
        big_img_no_full(wall_.get(), pic("3000x1100.png"));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ShowcaseViewer>();
        QVERIFY(v);
        QCOMPARE(v->canvas()->picture().size(), QSize(1920, 704));
        QCOMPARE(v->canvas()->maxScrollY(), 0);
        QCOMPARE(v->canvas()->grab().toImage().pixelColor(960, 900), QColor(accentColour(session().settings().color)));
        // A left press, even on the wall, does nothing here; space leaves.
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(currentAs<ShowcaseViewer>(), v);
        QCOMPARE(wall_->presses, 0);
        QTest::keyClick(v, Qt::Key_Space);
        QVERIFY(!viewer::current());
    }

    // Screenshots for the documentation, written when GLIMORA_SCREENSHOTS names a folder.
    void screenshots() {
        const QString out = qEnvironmentVariable("GLIMORA_SCREENSHOTS");
        if (out.isEmpty()) QSKIP("GLIMORA_SCREENSHOTS not set");
        QVERIFY(QDir().mkpath(out));
        big_img(wall_.get(), pic("1000x700.png"));
        QVERIFY(viewerSettledOpen());
        QVERIFY(viewer::current()->grab().save(out + "/viewer-actual.png"));
        big_img_full(wall_.get(), pic("4000x3000.jpg"), 1);
        QVERIFY(viewerSettledOpen());
        QVERIFY(viewer::current()->grab().save(out + "/viewer-fitted.png"));
        big_img_no_full(wall_.get(), pic("3000x1100.png"));
        QVERIFY(viewerSettledOpen());
        QVERIFY(viewer::current()->grab().save(out + "/viewer-showcase.png"));
    }
};

QTEST_MAIN(ViewersShowcaseTest)
#include "viewers_showcase_test.moc"
