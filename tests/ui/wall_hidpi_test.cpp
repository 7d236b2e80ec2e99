// The wall on a screen of two device pixels to a point: thumbnails made for the column
// width in device pixels and shown at them, cells still laid out in points, and
// thumbnails remade when the ratio changes.
#include "base/appstate.h"
#include "browser/wall.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "library/thumbcache.h"
#include "support/wallfixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace glimora;
using test::WallSetup;

class WallHidpiTest : public QObject, protected test::WallFixture {
    Q_OBJECT

private slots:
    void init() {
        initWall();
        thumbCache().setPixelRatio(0);
    }
    void cleanup() {
        thumbCache().setPixelRatio(0);
        cleanupWall();
    }

    void screenHasTwoDevicePixelsToAPoint();
    void twoColumnsShowThumbnailsOfDevicePixels();
    void aChangeOfRatioRemakesTheThumbnails();
};

void WallHidpiTest::screenHasTwoDevicePixelsToAPoint() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    QCOMPARE(screen->geometry().size(), QSize(1920, 1080));
    QCOMPARE(thumbCache().pixelRatio(), 2.0);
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
    QCOMPARE(state().sliew, 960);
    QCOMPARE(w->geometry(), QRect(0, 0, 1920, 1080));
    const QString file = thumbCache().thumbnailFile(0, state().n_pics_dict.at(0), state().sliew);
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
    AppState& st = state();
    const QString path = st.n_pics_dict.at(0);
    QVERIFY(thumbCache().pagePrepared(0, st.n_pics_dict, st.sliew));

    struct Step {
        qreal ratio;
        QSize thumb;
    };
    for (const Step& step : {Step{1.0, QSize(960, 720)}, Step{2.0, QSize(1920, 1440)}, Step{1.5, QSize(1440, 1080)}}) {
        thumbCache().setPixelRatio(step.ratio);
        QVERIFY(!thumbCache().pagePrepared(0, st.n_pics_dict, st.sliew));
        QVERIFY(thumbCache().thumbnailFile(0, path, st.sliew).isEmpty());
        QSignalSpy done(&thumbCache(), &ThumbCache::pageDone);
        thumbCache().changepic(0, st.n_pics_dict, st.sliew);
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 60000);
        QVERIFY(thumbCache().pagePrepared(0, st.n_pics_dict, st.sliew));
        QCOMPARE(QImage(thumbCache().thumbnailFile(0, path, st.sliew)).size(), step.thumb);
    }
    // Shown at 1.5 device pixels to a point, still 960 points wide.
    Wall* w = openWall();
    WallCell* cell = cells(w->column(0)).value(0);
    QVERIFY(cell);
    QCOMPARE(cell->size(), QSize(960, 720));
    QCOMPARE(cell->pixmap().devicePixelRatio(), 1.5);
}

QTEST_MAIN(WallHidpiTest)
#include "wall_hidpi_test.moc"
