// The four viewers on a 3840 x 2160 screen at 200 %: two device pixels to a point. Every
// kind draws one picture pixel per device pixel; the actual-size viewer and the showcase
// size themselves by the picture's size in points (its pixels divided by the ratio).
#include "widgets/session.h"
#include "support/viewerfixture.h"
#include "viewer/actualviewer.h"
#include "viewer/fittedviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/showcaseviewer.h"
#include "viewer/viewers.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTest>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

namespace {

constexpr QRgb kLeft = qRgb(220, 30, 30);
constexpr QRgb kRight = qRgb(30, 30, 220);
constexpr int kEdge = 1000;  // picture x where the left colour ends

// 4000 x 2400 pixels: red left of x = 1000, blue from there on.
bool writeEdgePicture(const QString& path) {
    QImage img(4000, 2400, QImage::Format_RGB32);
    img.fill(kRight);
    QPainter(&img).fillRect(QRect(0, 0, kEdge, img.height()), QColor(kLeft));
    return img.save(path, "PNG");
}

// The canvas as drawn, in device pixels (the grab of a ratio-2 widget holds them all).
QImage drawn(PictureCanvas* canvas) {
    const QPixmap shot = canvas->grab();
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

// Equal but for the rounding of a scaled picture.
bool near(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) <= 3 && qAbs(qGreen(a) - qGreen(b)) <= 3 && qAbs(qBlue(a) - qBlue(b)) <= 3;
}

}  // namespace

class ViewersHidpiTest : public QObject, protected ViewerFixture {
    Q_OBJECT

    QString edge_;

private slots:
    void initTestCase() {
        initCase({});
        edge_ = dir_->file(QStringLiteral("edge.png"));
        QVERIFY(writeEdgePicture(edge_));
    }
    void init() { initViewer(); }
    void cleanup() { cleanupViewer(); }
    void cleanupTestCase() { cleanupCase(); }

    void screenHasTwoDevicePixelsToAPoint() {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        QCOMPARE(screen->geometry().size(), QSize(1920, 1080));
        QCOMPARE(wall_->devicePixelRatioF(), 2.0);
    }

    // 4000 x 2400 pixels are 2000 x 1200 points: wider and taller than the display, so the
    // window follows the rules of a big picture, and the edge at picture x = 1000 lies at
    // device x 1000 of the canvas (not 2000, as at one picture pixel per point).
    void actualSizeIsOnePicturePixelPerDevicePixel() {
        big_img(wall_.get(), edge_);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        QCOMPARE(QRect(v->pos(), v->size()), QRect(50, 50, 1820, 960));
        QCOMPARE(v->canvas()->picture().size(), QSize(4000, 2400));
        QCOMPARE(v->canvas()->picture().devicePixelRatio(), 2.0);
        QCOMPARE(v->canvas()->pictureSize(), QSize(2000, 1200));
        QCOMPARE(v->canvas()->scrollRegion(), QRect(0, 0, 2000, 1200 + 70));
        QVERIFY(v->showcaseButton());  // as large as the display, in points
        // The bar still tells the picture's own size.
        QVERIFY(v->sizeLabel()->text().startsWith(QStringLiteral("尺寸: 4000 X 2400")));

        const QImage shot = drawn(v->canvas());
        QCOMPARE(shot.size(), QSize(1820 * 2, 960 * 2));
        QCOMPARE(shot.pixel(kEdge - 1, 100), kLeft);
        QCOMPARE(shot.pixel(kEdge, 100), kRight);

        // Scrolled by 50 points: the edge moves 100 device pixels to the left.
        v->horizontalBar()->setValue(50);
        const QImage scrolled = drawn(v->canvas());
        QCOMPARE(scrolled.pixel(kEdge - 101, 100), kLeft);
        QCOMPARE(scrolled.pixel(kEdge - 100, 100), kRight);
    }

    // A picture smaller than the display in points gets the window of a small picture:
    // 1000 x 600 points for 2000 x 1200 pixels, centred.
    void actualSizeWindowIsThePictureInPoints() {
        const QString path = dir_->file(QStringLiteral("2000x1200.png"));
        QImage img(2000, 1200, QImage::Format_RGB32);
        img.fill(kLeft);
        QVERIFY(img.save(path, "PNG"));
        big_img(wall_.get(), path);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        QCOMPARE(QRect(v->pos(), v->size()), QRect((1920 - 1000) / 2, 50, 1000, 600));
        QCOMPARE(v->canvas()->geometry(), QRect(0, 50, 1000, 600));
        QCOMPARE(v->canvas()->scrollRegion(), QRect(0, 0, 1000, 600));
        QVERIFY(!v->showcaseButton());
    }

    // The showcase in its actual-size mode: the whole display, the picture at device pixels.
    void showcaseActualIsOnePicturePixelPerDevicePixel() {
        big_img_no(wall_.get(), edge_);
        QVERIFY(viewerSettledOpen());
        auto* v = currentAs<ShowcaseViewer>();
        QVERIFY(v);
        QVERIFY(!v->fitted());
        QCOMPARE(QRect(v->pos(), v->size()), QRect(0, 0, 1920, 1080));
        QCOMPARE(v->canvas()->picture().devicePixelRatio(), 2.0);
        QCOMPARE(v->canvas()->scrollRegion(), QRect(0, 0, 2000, 1200));
        const QImage shot = drawn(v->canvas());
        QCOMPARE(shot.size(), QSize(3840, 2160));
        QCOMPARE(shot.pixel(kEdge - 1, 2000), kLeft);
        QCOMPARE(shot.pixel(kEdge, 2000), kRight);
        // Scrolled to the right end: the picture's last column is the display's last.
        v->canvas()->setScrollPosition(QPoint(10000, 0));
        QCOMPARE(v->canvas()->scrollPosition(), QPoint(2000 - 1920, 0));
        QCOMPARE(drawn(v->canvas()).pixel(3839, 0), kRight);
        QCOMPARE(drawn(v->canvas()).pixel(kEdge - 161, 0), kLeft);
        QCOMPARE(drawn(v->canvas()).pixel(kEdge - 160, 0), kRight);
    }

    // The fitted kinds: sizes in points, the picture scaled to device pixels and drawn at
    // them, so the edge falls where the scale puts it, to the device pixel.
    void fittedKindsDrawAtDevicePixels() {
        for (const bool showcase : {false, true}) {
            if (showcase)
                big_img_no_full(wall_.get(), edge_);
            else
                big_img_full(wall_.get(), edge_, 0);
            QVERIFY(viewerSettledOpen());
            PictureCanvas* canvas = showcase ? static_cast<ViewerWindow*>(currentAs<ShowcaseViewer>())->canvas()
                                             : static_cast<ViewerWindow*>(currentAs<FittedViewer>())->canvas();
            QVERIFY(canvas);
            const QImage& picture = canvas->picture();
            QCOMPARE(picture.devicePixelRatio(), 2.0);
            QCOMPARE(picture.size(), canvas->pictureSize() * 2);
            // In device pixels; the scaling's filter blurs a few pixels about it.
            const int edge = kEdge * picture.width() / 4000;
            const QImage shot = drawn(canvas);
            QVERIFY(near(shot.pixel(edge - 6, 10), kLeft));
            QVERIFY(near(shot.pixel(edge + 5, 10), kRight));
        }
    }
};

QTEST_MAIN(ViewersHidpiTest)
#include "viewers_hidpi_test.moc"
