// The actual-size viewer on a 1920 x 1080 screen: geometry on one or two displays, the
// bar and its buttons, the showcase button, transparency, decoding the file itself, and
// scrolling by wheel and scrollbar to every edge.
#include "widgets/session.h"
#include "widgets/kit.h"
#include "widgets/markactions.h"
#include "support/uisupport.h"
#include "support/viewerfixture.h"
#include "viewer/actualviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/viewers.h"
#include "library/viewgeometry.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

// Takes wall_, dir_, pic() and the case- and test-level setup and cleanup from ViewerFixture.
class ViewersActualTest : public QObject, protected ViewerFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        initCase({"5000x4000.jpg", "1000x700.png", "200x100.png", "1920x1080.png", "1919x2000.png"});
    }
    void init() { initViewer(); }
    void cleanup() { cleanupViewer(); }
    void cleanupTestCase() { cleanupCase(); }

    void actualGeometry_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("showX");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("canvas");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("showcase");
        // Big pictures get a 1820 x 960 window at (50, 50), and their scroll region is 70 px
        // taller than the picture (4000 → 4070). Only this row and the 1920 x 1080 row get a
        // showcase button.
        QTest::newRow("5000x4000") << "5000x4000.jpg" << 0 << QRect(50, 50, 1820, 960) << QRect(0, 50, 1820, 960)
                                   << QRect(0, 0, 5000, 4070) << true;
        // The picture is shown at its own size and centred: (1920 − 1000) / 2 = 460. Its scroll
        // region has no extra height.
        QTest::newRow("1000x700") << "1000x700.png" << 0 << QRect(460, 50, 1000, 700) << QRect(0, 50, 1000, 700)
                                  << QRect(0, 0, 1000, 700) << false;
        // A small picture still gets a 440 x 370 window, centred at (1920 − 440) / 2 = 740. Its
        // canvas is 440 x 300, but the region stays the picture's 200 x 100.
        QTest::newRow("200x100") << "200x100.png" << 0 << QRect(740, 50, 440, 370) << QRect(0, 50, 440, 300)
                                 << QRect(0, 0, 200, 100) << false;
        QTest::newRow("1920x1080") << "1920x1080.png" << 0 << QRect(50, 50, 1820, 960) << QRect(0, 50, 1820, 960)
                                   << QRect(0, 0, 1920, 1150) << true;
        // 1919 wide fills the window at x 0 without a showcase button, while the region still
        // gains 70 px (2000 → 2070).
        QTest::newRow("1919x2000") << "1919x2000.png" << 0 << QRect(0, 50, 1919, 960) << QRect(0, 50, 1919, 960)
                                   << QRect(0, 0, 1919, 2070) << false;
    }

    void actualGeometry() {
        QFETCH(QString, file);
        QFETCH(int, showX);
        QFETCH(QRect, window);
        QFETCH(QRect, canvas);
        QFETCH(QRect, region);
        QFETCH(bool, showcase);
        session().display.show_x = showX;
        big_img(wall_.get(), pic(file));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        QVERIFY(v->isVisible());
        QCOMPARE(QRect(v->pos(), v->size()), window);
        QCOMPARE(v->canvas()->geometry(), canvas);
        QCOMPARE(v->canvas()->scrollRegion(), region);
        QCOMPARE(v->showcaseButton() != nullptr, showcase);
        // Equal minimum and maximum sizes pin the window's size.
        QCOMPARE(v->minimumSize(), v->maximumSize());  // not resizable
        QVERIFY(v->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(v->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(v->parentWidget(), wall_.get());
        QCOMPARE(
            v->windowTitle(),
            QStringLiteral(
                "Glimora - 浏览(原始大小) - 【空格键】关闭当前窗口。 鼠标滚动查看Y轴，按下【Ctrl键】可切换X轴 。"));
        // Scrollbars along the window's right and bottom edges, over the canvas.
        QCOMPARE(v->verticalBar()->geometry().right(), window.width() - 1);
        // Both scrollbars run the full length of the window, along its right and bottom edges.
        QCOMPARE(v->verticalBar()->height(), window.height());
        QCOMPARE(v->horizontalBar()->geometry().bottom(), window.height() - 1);
        QCOMPARE(v->horizontalBar()->width(), window.width());
    }

    void actualBar_data() {
        QTest::addColumn<int>("start");
        QTest::newRow("own buttons") << 0;
        QTest::newRow("cell buttons") << 1;
    }

    void actualBar() {
        QFETCH(int, start);
        Session& st = session();
        st.settings().start = start;
        const QString path = pic("1000x700.png");
        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        QCOMPARE(v->sizeLabel()->text(), QStringLiteral("尺寸: 1000 X 700  大小: %1").arg(get_FileSize(path)));
        QCOMPARE(v->pathLabel()->text(), QStringLiteral("位置: ") + path);
        // The labels lose 60 px more in start mode 0, where the viewer has its own like and mark
        // buttons: 680 against 740 for the size label, 850 against 910 for the path label.
        QCOMPARE(v->sizeLabel()->width(), start ? 1000 - 260 : 1000 - 320);
        QCOMPARE(v->pathLabel()->width(), start ? 1000 - 90 : 1000 - 150);
        QCOMPARE(v->fitButton()->size(), QSize(50, 44));
        QCOMPARE(v->fitButton()->text(), QStringLiteral("适合屏幕"));
        QCOMPARE(v->folderButton()->size(), QSize(120, 16));
        QCOMPARE(v->folderButton()->text(), QStringLiteral("打开图片所在目录"));
        QCOMPARE(buttonColours(v->fitButton()).background, accentColour(st.settings().color));
        // The folder button is borderless: its corner shows its background.
        const QColor folderBg = v->folderButton()->grab().toImage().pixelColor(0, 0);
        QCOMPARE(folderBg, QColor(start ? colours::hibgw : accentColour(st.settings().color)));
        if (start) {
            QVERIFY(!v->likeButton());
            QVERIFY(!v->markButton());
        } else {
            QCOMPARE(v->likeButton()->text(), QStringLiteral("收藏保存"));
            QCOMPARE(v->likeButton()->size(), QSize(50, 16));
            QCOMPARE(v->markButton()->text(), QStringLiteral("标记删除"));
            QCOMPARE(v->markButton()->size(), QSize(50, 16));
        }
        // Bar widgets stay inside the window and clear of the vertical scrollbar.
        for (QWidget* w : {static_cast<QWidget*>(v->folderButton()), static_cast<QWidget*>(v->pathLabel()),
                           static_cast<QWidget*>(v->sizeLabel())}) {
            // Each widget's rectangle in viewer coordinates must end left of the vertical
            // scrollbar and above y 50, inside the bar band.
            const QRect r(w->mapTo(v, QPoint(0, 0)), w->size());
            QVERIFY2(r.right() < v->verticalBar()->x(), qPrintable(w->objectName()));
            QVERIFY(r.bottom() < 50);
        }
    }

    void showcaseButtonOnBigPictures() {
        big_img(wall_.get(), pic("5000x4000.jpg"));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v && v->showcaseButton());
        QCOMPARE(v->showcaseButton()->text(), QStringLiteral("展示"));
        QCOMPARE(v->showcaseButton()->size(), QSize(40, 16));
        // The 40 px showcase button sits left of the folder button with at least a 5 px gap.
        QVERIFY(v->showcaseButton()->x() + 40 + 5 <= v->folderButton()->x());
    }

    void actualShowsPictureAndTransparency() {
        big_img(wall_.get(), pic("200x100.png"));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        const QImage shot = v->canvas()->grab().toImage();
        // The picture is opaque on its left half and transparent on its right. The transparent
        // half and the area outside the picture both show the accent colour.
        QCOMPARE(shot.pixelColor(50, 50), QColor(10, 20, 200));        // the picture at the top-left
        QCOMPARE(shot.pixelColor(150, 50), QColor(accentColour(session().settings().color)));   // its transparent half
        QCOMPARE(shot.pixelColor(300, 200), QColor(accentColour(session().settings().color)));  // beside and below it
        // The picture is smaller than the canvas, so there is nothing to scroll in either
        // direction.
        QCOMPARE(v->canvas()->maxScrollX(), 0);
        QCOMPARE(v->canvas()->maxScrollY(), 0);
    }

    void actualDecodesTheFileNotAThumbnail() {
        // A cached thumbnail of the same name must not matter: the viewer reads the file.
        QVERIFY(dir_->mkpath("pictemp"));
        QVERIFY(test::writePicture(dir_->file("pictemp/0.png"), {20, 20}));
        big_img(wall_.get(), pic("1000x700.png"));
        QVERIFY(viewerSettledOpen());
        QCOMPARE(currentAs<ActualViewer>()->canvas()->picture().size(), QSize(1000, 700));
    }

    void wheelScrolling() {
        big_img(wall_.get(), pic("5000x4000.jpg"));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        PictureCanvas* c = v->canvas();
        QCOMPARE(c->unitY(), 96);
        QCOMPARE(c->unitX(), 182);
        // One wheel notch is 120 and moves two units, so −240 scrolls down 4 × 96. +120 moves back
        // 2 × 96, and +50, less than a notch, moves nothing.
        wheel(c, -240);
        QCOMPARE(c->scrollPosition(), QPoint(0, 4 * 96));
        wheel(c, 120);
        QCOMPARE(c->scrollPosition(), QPoint(0, 2 * 96));
        wheel(c, 50);
        QCOMPARE(c->scrollPosition(), QPoint(0, 2 * 96));
        // With Ctrl held, the wheel moves only horizontally, and both scrollbars follow the canvas
        // position.
        wheel(c, -120, Qt::ControlModifier);  // horizontal only
        QCOMPARE(c->scrollPosition(), QPoint(2 * 182, 2 * 96));
        QCOMPARE(v->verticalBar()->value(), 2 * 96);
        QCOMPARE(v->horizontalBar()->value(), 2 * 182);
        // +600 would move five notches left, ten units, but x stops at 0.
        wheel(c, 600, Qt::ControlModifier);
        QCOMPARE(c->scrollPosition().x(), 0);  // never past the region

        // Scrolled to the end, the picture's last rows and columns are in view above and
        // left of the scrollbars.
        for (int i = 0; i < 30; ++i) {
            wheel(c, -1200);
            wheel(c, -1200, Qt::ControlModifier);
        }
        const QPoint end = c->scrollPosition();
        QCOMPARE(end, QPoint(c->maxScrollX(), c->maxScrollY()));
        // Vertically the view may reach past the last row because of the extra 70 px. Horizontally
        // there is no extra width, so the view ends exactly at 5000.
        QVERIFY(end.y() + c->visibleSize().height() >= 4000);
        QVERIFY(end.x() + c->visibleSize().width() >= 5000);
        QCOMPARE(end.x() + c->visibleSize().width(), 5000);
        // The canvas's visible area in viewer coordinates must lie left of and above both
        // scrollbars, so the last rows and columns are not hidden under them.
        const QRect shown(c->mapTo(v, QPoint(0, 0)), c->visibleSize());
        QVERIFY(shown.right() < v->verticalBar()->x());
        QVERIFY(shown.bottom() < v->horizontalBar()->y());

        // The scrollbar moves the view too.
        v->verticalBar()->setValue(100);
        QCOMPARE(c->scrollPosition().y(), 100);
    }

    void middleSizedPictureReachesItsEdges() {
        big_img(wall_.get(), pic("1000x700.png"));
        QVERIFY(viewerSettledOpen());
        PictureCanvas* c = currentAs<ActualViewer>()->canvas();
        // Unlike the big pictures, the middle-sized picture's region gets no extra height.
        QCOMPARE(c->scrollRegion(), QRect(0, 0, 1000, 700));  // no extra height
        // Even without that extra height, the maximum scroll plus the visible size still reaches
        // the picture's bottom and right edges.
        QVERIFY(c->maxScrollY() + c->visibleSize().height() >= 700);
        QVERIFY(c->maxScrollX() + c->visibleSize().width() >= 1000);
    }
};

QTEST_MAIN(ViewersActualTest)
#include "viewers_actual_test.moc"
