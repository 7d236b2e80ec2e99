// The fit-to-screen viewer on a 1920 x 1080 screen: geometry and bar, narrow pictures,
// the five turns and mirrors, and the turn buttons replacing the viewer.
#include "widgets/session.h"
#include "library/picture.h"
#include "support/uisupport.h"
#include "support/viewerfixture.h"
#include "viewer/fittedviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/viewers.h"
#include "library/viewgeometry.h"
#include "widgets/screenprofile.h"

#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QPushButton>
#include <QTest>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

// Each test opens the fit-to-screen viewer through big_img_full on the fixture's wall and waits
// for viewerSettledOpen before it inspects the window.
class ViewersFittedTest : public QObject, protected ViewerFixture {
    Q_OBJECT

private slots:
    // The three pictures serve the geometry, narrow-picture and turn tests below;
    // picturesTakeTheScreensProfile writes its own.
    void initTestCase() { initCase({"4000x3000.jpg", "100x400.png", "turn.png"}); }
    void init() { initViewer(); }
    void cleanup() { cleanupViewer(); }
    void cleanupTestCase() { cleanupCase(); }

    // The viewers show a picture in the colours of the wall's screen: an untagged (sRGB)
    // picture on a ProPhoto screen is converted to ProPhoto's numbers.
    void picturesTakeTheScreensProfile() {
        // The ProPhoto profile comes from the system's colord data, so the test fails with a plain
        // message when that package is absent.
        QFile prophoto(QStringLiteral("/usr/share/color/icc/colord/ProPhotoRGB.icc"));
        QVERIFY2(prophoto.open(QIODevice::ReadOnly), "colord-data is missing");
        const colour::ColourTarget onProPhoto = colour::ColourTarget::fromProfile(prophoto.readAll());
        QVERIFY(!onProPhoto.isSrgb());
        QImage skin(300, 200, QImage::Format_RGB888);
        skin.fill(qRgb(0xcd, 0x69, 0x5e));
        QVERIFY(skin.save(pic("skin.png")));
        ScreenProfile* profiles = session().screenProfile;
        QVERIFY(profiles);
        profiles->setTargets({onProPhoto});
        // The guard also runs when a QVERIFY returns early, so the later tests always get the sRGB
        // screen back.
        const auto restore = qScopeGuard([profiles] { profiles->setTargets({colour::ColourTarget::srgb()}); });
        // Colour conversion rounds, so each channel may differ from the expected value by up to 2.
        auto near = [](QRgb got, QRgb want) {
            return qAbs(qRed(got) - qRed(want)) <= 2 && qAbs(qGreen(got) - qGreen(want)) <= 2 &&
                   qAbs(qBlue(got) - qBlue(want)) <= 2;
        };
        // Kind 0 is the fitted viewer, kind 1 the actual-size viewer; both must show the converted
        // colours.
        for (int kind = 0; kind < 2; ++kind) {
            if (kind == 0) big_img_full(wall_.get(), pic("skin.png"));
            else big_img(wall_.get(), pic("skin.png"));
            QVERIFY(viewerSettledOpen());
            auto* canvas = viewer::current()->findChild<PictureCanvas*>();
            QVERIFY(canvas);
            const QImage shown = canvas->picture();
            // The picture is one flat colour, so its centre pixel stands for all of it.
            const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
            QVERIFY2(near(centre, qRgb(150, 100, 80)),
                     qPrintable(QStringLiteral("viewer %1 shows (%2,%3,%4)")
                                    .arg(kind)
                                    .arg(qRed(centre))
                                    .arg(qGreen(centre))
                                    .arg(qBlue(centre))));
            // Closing before the next kind makes the second pass open a fresh viewer.
            closeCurrent();
        }
    }

    void fittedGeometry() {
        big_img_full(wall_.get(), pic("4000x3000.jpg"));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        // The 4000 x 3000 picture fits as 1240 x 930, which keeps its 4:3 shape. The window adds
        // the 50-point bar, giving 1240 x 980, and x 340 = (1920 - 1240) / 2 centres it.
        QCOMPARE(QRect(v->pos(), v->size()), QRect(340, 40, 1240, 980));
        // The canvas sits under the bar, from y 50 to the window's foot.
        QCOMPARE(v->canvas()->geometry(), QRect(0, 50, 1240, 930));
        QCOMPARE(v->canvas()->picture().size(), QSize(1240, 930));
        QCOMPARE(v->sizeLabel()->text(), QStringLiteral("调整后尺寸: 1240 X 930"));
        QCOMPARE(v->sizeLabel()->size(), QSize(960, 28));
        QCOMPARE(v->originalButton()->text(), QStringLiteral("查看原图"));
        QCOMPARE(v->windowTitle(), QStringLiteral("Glimora - 浏览(适应屏幕) - 【空格键】关闭当前窗口"));
        QCOMPARE(v->windowType(), Qt::Tool);
        QVERIFY(v->windowFlags() & Qt::WindowStaysOnTopHint);
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(v->minimumSize(), v->maximumSize());
        // Index i is the turn number, the same value that session().fx and turning_data use.
        const QStringList texts = {"正常", "左90", "右90", "垂直", "水平"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(v->turnButton(i)->text(), texts[i]);
            QCOMPARE(v->turnButton(i)->size(), QSize(28, 24));
            QCOMPARE(v->turnButton(i)->isChecked(), i == 0);
        }
        // The turn buttons begin to the right of the size label's last pixel.
        QVERIFY(v->turnButton(0)->x() > v->sizeLabel()->geometry().right());
        // No wheel scrolling: the picture fits its canvas.
        wheel(v->canvas(), -240);
        QCOMPARE(v->canvas()->scrollPosition(), QPoint(0, 0));
    }

    void fittedNarrowPictureLabelTakesItsNaturalWidth() {
        big_img_full(wall_.get(), pic("100x400.png"));
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        // The window is as wide as its bar needs; the picture keeps its size, centred.
        QCOMPARE(v->canvas()->size(), QSize(100, 400));
        // 450 = the 400-point picture plus the 50-point bar.
        QCOMPARE(v->height(), 450);
        QVERIFY(v->width() > 100);
        // The window is centred horizontally and has the same top of 40 as the large picture.
        QCOMPARE(v->pos(), QPoint((1920 - v->width()) / 2, 40));
        // The label takes its natural width instead of the 960 points it gets in the wide window.
        QCOMPARE(v->sizeLabel()->width(), v->sizeLabel()->sizeHint().width());
    }

    // rd is the turn passed to big_img_full. Rows 1 and 2 are the quarter turns, and only they
    // expect black strips.
    void turning_data() {
        QTest::addColumn<int>("rd");
        QTest::addColumn<QPoint>("red");   // where the red block lands
        QTest::addColumn<bool>("strips");  // black strips at the left and right
        QTest::newRow("正常") << 0 << QPoint(15, 10) << false;
        QTest::newRow("左90") << 1 << QPoint(20, 35) << true;
        QTest::newRow("右90") << 2 << QPoint(40, 5) << true;
        QTest::newRow("垂直") << 3 << QPoint(15, 29) << false;
        QTest::newRow("水平") << 4 << QPoint(44, 10) << false;
    }

    void turning() {
        QFETCH(int, rd);
        QFETCH(QPoint, red);
        QFETCH(bool, strips);
        big_img_full(wall_.get(), pic("turn.png"), rd);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        QCOMPARE(session().fx, rd);
        QCOMPARE(v->canvas()->size(), QSize(60, 40));
        // 90 = the 40-point canvas plus the bar.
        QCOMPARE(v->height(), 90);
        QVERIFY(v->turnButton(rd)->isChecked());
        const QImage img = v->canvas()->picture();
        QCOMPARE(img.size(), QSize(60, 40));
        QCOMPARE(img.pixel(red), kRed);
        // Every turn other than 0 must move the red block away from its upright place at (15, 10).
        if (rd != 0) QVERIFY(img.pixel(15, 10) != kRed);
        QCOMPARE(img.pixel(5, 20) == kBlack, strips);
        QCOMPARE(img.pixel(55, 20) == kBlack, strips);
        // x 5 and x 55 are black only under the quarter turns, but x 10 never is, so the strips
        // end before x 10.
        QCOMPARE(img.pixel(10, 20) == kBlack, false);
    }

    void turnButtonsReplaceTheViewer() {
        const QString path = pic("turn.png");
        big_img_full(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        QPointer<FittedViewer> first = currentAs<FittedViewer>();
        QVERIFY(first);

        // Clicking the turn that is already checked keeps the same window.
        QTest::mouseClick(first->turnButton(0), Qt::LeftButton);  // already selected
        QCOMPARE(currentAs<FittedViewer>(), first.data());

        QTest::mouseClick(first->turnButton(1), Qt::LeftButton);
        // A different turn replaces the window. The QPointers let the old one be deleted without
        // leaving a dangling pointer.
        QPointer<FittedViewer> second = currentAs<FittedViewer>();
        QVERIFY(second && second != first);
        QCOMPARE(second->turn(), 1);
        QCOMPARE(session().fx, 1);

        QTest::mouseClick(second->turnButton(2), Qt::LeftButton);
        auto* third = currentAs<FittedViewer>();
        QVERIFY(third && third != second);
        QCOMPARE(session().fx, 2);
        // Turns do not add up: a clockwise turn of the upright picture.
        std::optional<QImage> upright = decodePicture(path);
        QVERIFY(upright);
        // The expected image is converted to RGB32 so that QCOMPARE compares matching formats.
        QCOMPARE(third->canvas()->picture(), round_fx(*upright, 2).convertToFormat(QImage::Format_RGB32));
        flushDeletes();
        // After the deletions have run, the replaced windows are gone and one viewer remains.
        QCOMPARE(viewerWindows(), 1);

        // Space closes the viewer and resets the session's turn to 0.
        QTest::keyClick(third, Qt::Key_Space);
        QVERIFY(!viewer::current());
        QCOMPARE(session().fx, 0);

        // Reopening without a turn starts at turn 0 with its button checked.
        big_img_full(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        QVERIFY(currentAs<FittedViewer>()->turnButton(0)->isChecked());
        QCOMPARE(session().fx, 0);
    }
};

QTEST_MAIN(ViewersFittedTest)
#include "viewers_fitted_test.moc"
