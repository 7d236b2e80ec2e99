// Rules every viewer shares: space and a press outside close it, only the wall's six keys
// pass through, the right button switches viewers, one viewer at a time, marks and
// favourites by button and key, undecodable pictures open nothing, every viewer shows a
// picture upright whatever its orientation tag says, pictures decode off the window
// thread and the newest request wins.
#include "widgets/session.h"
#include "widgets/kit.h"
#include "widgets/markactions.h"
#include "support/uisupport.h"
#include "support/viewerfixture.h"
#include "viewer/actualviewer.h"
#include "viewer/fittedviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/viewers.h"
#include "viewer/viewerwindow.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

class ViewersRulesTest : public QObject, protected ViewerFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        initCase({"1000x700.png", "1920x1080.png", "5000x4000.jpg", "broken.jpg", "truncated.png", "huge.png",
                  "just-over.png"});
    }
    void init() { initViewer(); }
    void cleanup() { cleanupViewer(); }
    void cleanupTestCase() { cleanupCase(); }

    void spaceCloses_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("actual") << 0;
        QTest::newRow("fitted") << 1;
        QTest::newRow("showcase") << 2;
        QTest::newRow("showcase fitted") << 3;
    }

    void spaceCloses() {
        QFETCH(int, which);
        const QString path = pic("1920x1080.png");
        switch (which) {
        case 0: big_img(wall_.get(), path); break;
        case 1: big_img_full(wall_.get(), path, 3); break;
        case 2: big_img_no(wall_.get(), path); break;
        default: big_img_no_full(wall_.get(), path); break;
        }
        QVERIFY(viewerSettledOpen());
        QWidget* v = viewer::current();
        QVERIFY(v);
        QTest::keyClick(v, Qt::Key_Space);
        QVERIFY(!viewer::current());
        QCOMPARE(session().fx, 0);
        flushDeletes();
        QCOMPARE(viewerWindows(), 0);
    }

    void pressOutsideCloses_data() {
        QTest::addColumn<bool>("fitted");
        QTest::newRow("actual") << false;
        QTest::newRow("fitted") << true;
    }

    void pressOutsideCloses() {
        QFETCH(bool, fitted);
        const QString path = pic("1000x700.png");
        if (fitted)
            big_img_full(wall_.get(), path, 4);
        else
            big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* v = qobject_cast<ViewerWindow*>(viewer::current());
        QVERIFY(v);

        // Presses on the viewer's own widgets keep it open.
        QLabel* label = v->findChild<QLabel*>(QStringLiteral("size"));
        QVERIFY(label);
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseClick(v->canvas(), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(viewer::current(), v);

        // A press on the wall closes it and goes no further.
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!viewer::current());
        QCOMPARE(wall_->presses, 0);
        QCOMPARE(wall_->releases, 0);
        QCOMPARE(session().fx, 0);

        // With no viewer the wall receives its input again.
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(wall_->presses, 1);
    }

    void pressRoutedFromBeyondTheWindowCloses() {
        // Under a pointer grab the viewer receives presses with positions outside itself.
        big_img(wall_.get(), pic("1000x700.png"));
        QVERIFY(viewerSettledOpen());
        QWidget* v = viewer::current();
        QVERIFY(v);
        const QPointF outside(-20, 30);
        QMouseEvent press(QEvent::MouseButtonPress, outside, v->mapToGlobal(outside), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(v, &press);
        QVERIFY(!viewer::current());
    }

    void wallGetsNoOtherInputButItsSixKeys() {
        recorder_.keys.clear();
        big_img(wall_.get(), pic("5000x4000.jpg"));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        const QList<int> six = {Qt::Key_Left, Qt::Key_Right,  Qt::Key_Up,
                                Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown};
        for (int k : six) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(v, &press);
            QVERIFY(!press.isAccepted());  // left for the wall
        }
        for (int k : six) QTest::keyClick(v, Qt::Key(k));
        QCOMPARE(recorder_.keys, six + six);
        QCOMPARE(v->canvas()->scrollPosition(), QPoint(0, 0));  // the viewer does not act on them
        QCOMPARE(viewer::current(), v);

        // Other keys and the wheel meant for the wall stay away from it.
        QTest::keyClick(wall_.get(), Qt::Key_A);
        QCOMPARE(wall_->keys, 0);
    }

    void rightPressSwitchesViewers() {
        const QString path = pic("1000x700.png");
        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* actual = currentAs<ActualViewer>();
        QTest::mousePress(actual->pathLabel(), Qt::RightButton, {}, QPoint(5, 5));
        auto* fitted = currentAs<FittedViewer>();
        QVERIFY(fitted);
        QCOMPARE(fitted->turn(), 0);
        QCOMPARE(fitted->path(), path);

        QTest::mouseClick(fitted->turnButton(3), Qt::LeftButton);
        fitted = currentAs<FittedViewer>();
        QCOMPARE(session().fx, 3);
        QTest::mousePress(fitted->canvas(), Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(currentAs<ActualViewer>());
        QCOMPARE(session().fx, 0);

        // "适合屏幕" and "查看原图" go the same ways.
        QTest::mouseClick(currentAs<ActualViewer>()->fitButton(), Qt::LeftButton);
        QVERIFY(currentAs<FittedViewer>());
        QTest::mouseClick(currentAs<FittedViewer>()->originalButton(), Qt::LeftButton);
        QVERIFY(currentAs<ActualViewer>());
        flushDeletes();
        QCOMPARE(viewerWindows(), 1);
    }

    void oneViewerAtATime() {
        const QString path = pic("1920x1080.png");
        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        big_img(wall_.get(), pic("1000x700.png"));
        QVERIFY(viewerSettledOpen());
        big_img_full(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        big_img_no(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        big_img_no_full(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        int visible = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ViewerWindow*>(w) && w->isVisible()) ++visible;
        QCOMPARE(visible, 1);
        flushDeletes();
        QCOMPARE(viewerWindows(), 1);
    }

    // The picture is read and decoded on a worker: the request returns at once and the
    // viewer comes once the picture is ready.
    void requestReturnsBeforeThePictureIsDecoded() {
        big_img(wall_.get(), pic("5000x4000.jpg"));
        QVERIFY(viewer::pending());
        QVERIFY(!viewer::current());
        // Meanwhile the pointer says the program is busy.
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        QVERIFY(viewerSettledOpen());
        QCOMPARE(currentAs<ActualViewer>()->path(), pic("5000x4000.jpg"));
        QVERIFY(!viewer::pending());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // Requests made while one decodes: only the newest shows (the worker takes them in
    // order, so the older ones have ended when it settles).
    void newestRequestWins() {
        big_img(wall_.get(), pic("5000x4000.jpg"));
        big_img_no(wall_.get(), pic("1920x1080.png"));
        big_img_full(wall_.get(), pic("1000x700.png"), 2);
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        QCOMPARE(v->path(), pic("1000x700.png"));
        QCOMPARE(v->turn(), 2);
        QCOMPARE(session().fx, 2);
        QCoreApplication::processEvents();
        QCOMPARE(viewer::current(), v);
        flushDeletes();
        QCOMPARE(viewerWindows(), 1);
    }

    void requestDroppedWhenItsAskerClosedMeanwhile() {
        // The wall left while the picture decoded.
        big_img(wall_.get(), pic("1920x1080.png"));
        wall_->hide();
        QVERIFY(!viewerSettledOpen());
        QVERIFY(!QGuiApplication::overrideCursor());
        wall_->show();
        QVERIFY(QTest::qWaitForWindowExposed(wall_.get()));

        // The viewer that asked for another was closed meanwhile.
        big_img(wall_.get(), pic("1000x700.png"));
        auto* actual = currentAs<ActualViewer>();
        QVERIFY(actual);
        QTest::mousePress(actual->pathLabel(), Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(viewer::pending());
        QTest::keyClick(actual, Qt::Key_Space);
        QVERIFY(!viewerSettledOpen());
        QCOMPARE(session().fx, 0);

        // Closing the viewers drops a request still decoding: the decode is held once it
        // has begun, the viewers are closed, then it goes on, ends and comes back.
        QSemaphore begun, goOn;
        setDecodeHook([&] {
            begun.release();
            goOn.acquire();
        });
        big_img(wall_.get(), pic("1000x700.png"));
        const bool decoding = begun.tryAcquire(1, 60000);
        setDecodeHook({});
        closeCurrent();
        goOn.release();
        QVERIFY(decoding);
        QVERIFY(!viewer::pending());
        QVERIFY(!QGuiApplication::overrideCursor());
        QTRY_VERIFY_WITH_TIMEOUT(!viewer::underWay(), 60000);
        QVERIFY(!viewer::current());
        flushDeletes();
        QCOMPARE(viewerWindows(), 0);
    }

    // A turn overtaken by a switch to the actual size: the wall is left with no turn.
    void overtakenTurnLeavesNoTurn() {
        big_img_full(wall_.get(), pic("1000x700.png"));
        auto* fitted = currentAs<FittedViewer>();
        QVERIFY(fitted);
        QTest::mouseClick(fitted->turnButton(1), Qt::LeftButton);
        QVERIFY(viewer::pending());
        QTest::mouseClick(fitted->originalButton(), Qt::LeftButton);
        QVERIFY(currentAs<ActualViewer>());
        QCOMPARE(session().fx, 0);
        flushDeletes();
        QCOMPARE(viewerWindows(), 1);
    }

    void markButtonAndKeys() {
        Session& st = session();
        const QString path = pic("1000x700.png");
        st.browsing.pic_del = {path};
        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QCOMPARE(buttonColours(v->markButton()).background, colours::bg0);
        QCOMPARE(buttonColours(v->markButton()).text, QStringLiteral("red"));

        QTest::mouseClick(v->markButton(), Qt::LeftButton);
        QVERIFY(st.browsing.pic_del.isEmpty());
        QCOMPARE(buttonColours(v->markButton()).background, accentColour(st.settings().color));
        QCOMPARE(buttonColours(v->markButton()).text, colours::hifg);

        QTest::keyClick(v, Qt::Key_X);
        QCOMPARE(st.browsing.pic_del, QStringList{path});
        QCOMPARE(buttonColours(v->markButton()).text, QStringLiteral("red"));
        QTest::keyClick(v, 'X');  // upper case does nothing
        QCOMPARE(st.browsing.pic_del, QStringList{path});

        // Freshly opened and unmarked: accent colour with white text.
        QTest::keyClick(v, Qt::Key_Space);
        st.browsing.pic_del.clear();
        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        v = currentAs<ActualViewer>();
        QCOMPARE(buttonColours(v->markButton()).background, accentColour(st.settings().color));
        QCOMPARE(buttonColours(v->markButton()).text, colours::bg0);

        // f copies to the favourites folder.
        QTest::keyClick(v, Qt::Key_F);
        QVERIFY(QTest::qWaitFor([] { return !favouriteCopiesPending(test::session()); }, 30000));
        QVERIFY(QFile::exists(dir_->file("mylike/1000x700.png")));
        QCOMPARE(v->likeButton()->text(), QStringLiteral("复制已完成"));
        QVERIFY(!v->likeButton()->isEnabled());
    }

    void keysWithoutBarButtons() {
        Session& st = session();
        st.settings().start = 1;
        const QString path = pic("1000x700.png");
        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QTest::keyClick(v, Qt::Key_X);
        QCOMPARE(st.browsing.pic_del, QStringList{path});
        QTest::keyClick(v, Qt::Key_X);
        QVERIFY(st.browsing.pic_del.isEmpty());
    }

    // A JPEG stored 400 x 300 with its top-left corner marked, tagged with each EXIF
    // orientation: every viewer shows the upright size and the corner where it belongs.
    void uprightInEveryViewer_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<QString>("corner");
        QTest::newRow("1") << 1 << false << "top-left";
        QTest::newRow("2 mirrored") << 2 << false << "top-right";
        QTest::newRow("3 half turn") << 3 << false << "bottom-right";
        QTest::newRow("4 flipped") << 4 << false << "bottom-left";
        QTest::newRow("5 transposed") << 5 << true << "top-left";
        QTest::newRow("6 quarter clockwise") << 6 << true << "top-right";
        QTest::newRow("7 transversed") << 7 << true << "bottom-right";
        QTest::newRow("8 quarter counter-clockwise") << 8 << true << "bottom-left";
        QTest::newRow("0 out of range") << 0 << false << "top-left";
        QTest::newRow("9 out of range") << 9 << false << "top-left";
        QTest::newRow("65535 out of range") << 65535 << false << "top-left";
    }

    void uprightInEveryViewer() {
        QFETCH(int, orientation);
        QFETCH(bool, swapped);
        QFETCH(QString, corner);
        const QString path = pic(QStringLiteral("oriented-%1.jpg").arg(orientation));
        QVERIFY(writeWithOrientation(path, markedCornerPicture(QSize(400, 300)), orientation));
        const QSize upright = swapped ? QSize(300, 400) : QSize(400, 300);

        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* actual = currentAs<ActualViewer>();
        QVERIFY(actual);
        QCOMPARE(actual->canvas()->picture().size(), upright);
        QCOMPARE(markedCorner(actual->canvas()->picture()), corner);
        QVERIFY(actual->sizeLabel()->text().startsWith(
            QStringLiteral("尺寸: %1 X %2").arg(upright.width()).arg(upright.height())));

        big_img_full(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* fitted = currentAs<FittedViewer>();
        QVERIFY(fitted);
        QCOMPARE(fitted->canvas()->picture().size(), upright);
        QCOMPARE(markedCorner(fitted->canvas()->picture()), corner);

        big_img_no(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        QVERIFY(viewer::current());
        auto* showcase = qobject_cast<ViewerWindow*>(viewer::current());
        QVERIFY(showcase);
        QCOMPARE(showcase->canvas()->picture().size(), upright);
        QCOMPARE(markedCorner(showcase->canvas()->picture()), corner);
    }

    // The fitted viewer's turns act on the upright picture: a square photo tagged to be
    // turned a quarter clockwise shows its marked corner top right, and each turn moves it
    // from there.
    void fittedTurnsActOnTheUprightPicture_data() {
        QTest::addColumn<int>("turn");
        QTest::addColumn<QString>("corner");
        QTest::newRow("正常") << 0 << "top-right";
        QTest::newRow("左90") << 1 << "top-left";
        QTest::newRow("右90") << 2 << "bottom-right";
        QTest::newRow("垂直") << 3 << "bottom-right";
        QTest::newRow("水平") << 4 << "top-left";
    }

    void fittedTurnsActOnTheUprightPicture() {
        QFETCH(int, turn);
        QFETCH(QString, corner);
        const QString path = pic(QStringLiteral("square-6.jpg"));
        QVERIFY(writeWithOrientation(path, markedCornerPicture(QSize(400, 400)), 6));
        big_img_full(wall_.get(), path, turn);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        QCOMPARE(markedCorner(v->canvas()->picture()), corner);
    }

    void undecodablePicturesOpenNothing_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("garbage") << "broken.jpg";
        QTest::newRow("truncated") << "truncated.png";
        QTest::newRow("missing") << "gone.png";
        QTest::newRow("30000 x 30000 header") << "huge.png";
        QTest::newRow("just over 200 megapixels") << "just-over.png";
    }

    void undecodablePicturesOpenNothing() {
        QFETCH(QString, file);
        const QString path = pic(file);
        QCOMPARE(QFileInfo::exists(path), file != QStringLiteral("gone.png"));
        big_img(wall_.get(), path);
        QVERIFY(!viewerSettledOpen());
        big_img_full(wall_.get(), path, 2);
        QVERIFY(!viewerSettledOpen());
        QCOMPARE(session().fx, 0);
        big_img_no(wall_.get(), path);
        QVERIFY(!viewerSettledOpen());
        big_img_no_full(wall_.get(), path);
        QVERIFY(!viewerSettledOpen());
        QVERIFY(!viewer::current());
        QCOMPARE(viewerWindows(), 0);
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(wall_->presses, 1);
    }
};

QTEST_MAIN(ViewersRulesTest)
#include "viewers_rules_test.moc"
