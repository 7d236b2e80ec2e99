// The wall on a screen of two device pixels to a point: thumbnails made for the column
// width in device pixels and shown at them, cells still laid out in points, and
// thumbnails remade when the ratio changes.
#include "widgets/session.h"
#include "library/wallpaging.h"
#include "browser/wall.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "viewer/fittedviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/showcaseviewer.h"
#include "viewer/viewers.h"
#include "library/thumbcache.h"
#include "support/uisupport.h"
#include "support/wallfixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace glimora;
using namespace glimora::test;
using test::WallSetup;

class WallHidpiTest : public QObject, protected test::WallFixture {
    Q_OBJECT

private slots:
    void init() {
        initWall();
        session().thumbs.setPixelRatio(0);
    }
    void cleanup() {
        session().thumbs.setPixelRatio(0);
        cleanupWall();
    }

    void screenHasTwoDevicePixelsToAPoint();
    void twoColumnsShowThumbnailsOfDevicePixels();
    void aChangeOfRatioRemakesTheThumbnails();
    void fittedViewersDrawAtDevicePixels();
};

void WallHidpiTest::screenHasTwoDevicePixelsToAPoint() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    QCOMPARE(screen->geometry().size(), QSize(1920, 1080));
    QCOMPARE(session().thumbs.pixelRatio(), 2.0);
}

// A two-column wall on a 1920-point screen makes 1920-pixel thumbnails and shows them in
// cells of 960 points.
void WallHidpiTest::twoColumnsShowThumbnailsOfDevicePixels() {
    WallSetup s;
    s.lie = 2;
    s.count = 3;
    s.size = QSize(2000, 1500);
    prepare(s);
    Wall* w = openWall();
    QCOMPARE(wall_->sliew(), 960);
    QCOMPARE(w->geometry(), QRect(0, 0, 1920, 1080));
    const QString file = session().thumbs.thumbnailFile(0, session().browsing.n_pics_dict.at(0), wall_->sliew());
    QVERIFY(!file.isEmpty());
    QCOMPARE(QImage(file).size(), QSize(1920, 1440));

    const QList<WallCell*> shown = allCells();
    QCOMPARE(shown.size(), 3);
    for (WallCell* cell : shown) {
        QCOMPARE(cell->size(), QSize(960, 720));
        const QPixmap pixmap = cell->pixmap();
        QCOMPARE(pixmap.size(), QSize(1920, 1440));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    }
    // Drawn at device pixels: the window's own picture holds every thumbnail pixel.
    const QPixmap grabbed = w->column(0)->grab(QRect(0, 0, 960, 720));
    QCOMPARE(grabbed.devicePixelRatio(), 2.0);
    QCOMPARE(grabbed.size(), QSize(1920, 1440));
    const QImage drawn = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    const QImage thumb = QImage(file).convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(1, 1), QPoint(1001, 703), QPoint(1917, 1437)})
        QCOMPARE(drawn.pixel(p), thumb.pixel(p));
}

// Thumbnails made at ratio 2 are not the ones of a ratio-1 screen, nor the other way
// round: each change of screen makes them anew, at ratio 1 as they always were.
void WallHidpiTest::aChangeOfRatioRemakesTheThumbnails() {
    WallSetup s;
    s.lie = 2;
    s.count = 2;
    s.size = QSize(2000, 1500);
    prepare(s);
    Session& st = session();
    const QString path = st.browsing.n_pics_dict.at(0);
    QVERIFY(session().thumbs.pagePrepared(0, st.browsing.n_pics_dict, columnWidth(st.display.pw_root, st.settings().lie)));

    struct Step {
        qreal ratio;
        QSize thumb;
    };
    for (const Step& step : {Step{1.0, QSize(960, 720)}, Step{2.0, QSize(1920, 1440)}, Step{1.5, QSize(1440, 1080)}}) {
        session().thumbs.setPixelRatio(step.ratio);
        QVERIFY(!session().thumbs.pagePrepared(0, st.browsing.n_pics_dict, columnWidth(st.display.pw_root, st.settings().lie)));
        QVERIFY(session().thumbs.thumbnailFile(0, path, columnWidth(st.display.pw_root, st.settings().lie)).isEmpty());
        QSignalSpy done(&session().thumbs, &ThumbCache::pageDone);
        session().thumbs.changepic(0, st.browsing.n_pics_dict, columnWidth(st.display.pw_root, st.settings().lie));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 60000);
        QVERIFY(session().thumbs.pagePrepared(0, st.browsing.n_pics_dict, columnWidth(st.display.pw_root, st.settings().lie)));
        QCOMPARE(QImage(session().thumbs.thumbnailFile(0, path, columnWidth(st.display.pw_root, st.settings().lie))).size(), step.thumb);
    }
    // Shown at 1.5 device pixels to a point, still 960 points wide.
    Wall* w = openWall();
    WallCell* cell = cells(w->column(0)).value(0);
    QVERIFY(cell);
    QCOMPARE(cell->size(), QSize(960, 720));
    QCOMPARE(cell->pixmap().devicePixelRatio(), 1.5);
}


// The fitted viewer and the fitted showcase keep their sizes in points and hold the
// picture at the screen's device pixels, drawn one picture pixel per device pixel.
void WallHidpiTest::fittedViewersDrawAtDevicePixels() {
    WallSetup s;
    s.lie = 2;
    s.count = 1;
    s.size = QSize(4000, 3000);
    prepare(s);
    Wall* w = openWall();
    const QString path = session().browsing.n_pics_dict.at(0);

    viewer::big_img_full(w, path, 0);
    QVERIFY(test::viewerSettledOpen());
    auto* fitted = qobject_cast<viewer::FittedViewer*>(viewer::current());
    QVERIFY(fitted);
    const QSize points = fitted->canvas()->pictureSize();
    QCOMPARE(fitted->canvas()->scrollRegion().size(), points);
    QCOMPARE(fitted->canvas()->picture().devicePixelRatio(), 2.0);
    QCOMPARE(fitted->canvas()->picture().size(), points * 2);
    QCOMPARE(fitted->sizeLabel()->text(),
             QStringLiteral("调整后尺寸: %1 X %2").arg(points.width()).arg(points.height()));
    // Turned a quarter: still at device pixels, sides swapped.
    viewer::big_img_full(w, path, 1);
    QVERIFY(test::viewerSettledOpen());
    fitted = qobject_cast<viewer::FittedViewer*>(viewer::current());
    QVERIFY(fitted);
    QCOMPARE(fitted->canvas()->picture().devicePixelRatio(), 2.0);
    QCOMPARE(fitted->canvas()->picture().size(), fitted->canvas()->pictureSize() * 2);

    viewer::big_img_no_full(w, path);
    QVERIFY(test::viewerSettledOpen());
    auto* showcase = qobject_cast<viewer::ShowcaseViewer*>(viewer::current());
    QVERIFY(showcase);
    QCOMPARE(showcase->canvas()->picture().devicePixelRatio(), 2.0);
    QCOMPARE(showcase->canvas()->picture().size(), showcase->canvas()->pictureSize() * 2);
    const QImage drawn = showcase->canvas()->grab().toImage();
    QCOMPARE(drawn.devicePixelRatio(), 2.0);
    showcase->close();
}

QTEST_MAIN(WallHidpiTest)
#include "wall_hidpi_test.moc"
