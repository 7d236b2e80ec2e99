// An animated GIF plays in each viewer (actual size, fitted and turned, both showcases):
// the next frame replaces the first in the right place when its time comes on a clock
// the test controls; closing or switching the viewer stops it at once.
#include "base/seams.h"
#include "support/animfixtures.h"
#include "support/uisupport.h"
#include "support/viewerfixture.h"
#include "viewer/actualviewer.h"
#include "viewer/animationplayer.h"
#include "viewer/picturecanvas.h"
#include "viewer/viewers.h"
#include "viewer/viewerwindow.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

namespace {

enum class Open { Actual, Fitted, FittedMirrored, Showcase, ShowcaseFitted };

}  // namespace

Q_DECLARE_METATYPE(Open)

class ViewersAnimationTest : public QObject, protected ViewerFixture {
    Q_OBJECT

private:
    qint64 clock_ = 0;

    void open(Open how) {
        const QString path = pic(QStringLiteral("anim.gif"));
        switch (how) {
        case Open::Actual: big_img(wall_.get(), path); break;
        case Open::Fitted: big_img_full(wall_.get(), path, 0); break;
        case Open::FittedMirrored: big_img_full(wall_.get(), path, 4); break;
        case Open::Showcase: big_img_no(wall_.get(), path); break;
        case Open::ShowcaseFitted: big_img_no_full(wall_.get(), path); break;
        }
    }

private slots:
    void initTestCase() {
        initCase({});
        // 200 x 100: red, then a blue 50 x 50 block at (20, 20); a tenth of a second each.
        const QList<QRgb> palette = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255)};
        GifFrame first = solidGifFrame({200, 100}, {}, char(1), 10);
        GifFrame second = solidGifFrame({50, 50}, {20, 20}, char(2), 10);
        QVERIFY(writeBytes(pic(QStringLiteral("anim.gif")), gifBytes({200, 100}, palette, {first, second}, 0)));
        setMonotonicClock([this] { return clock_; });
    }
    void init() { initViewer(); }
    void cleanup() { cleanupViewer(); }
    void cleanupTestCase() {
        setMonotonicClock({});
        cleanupCase();
    }

    void playsInEachViewer_data() {
        QTest::addColumn<Open>("how");
        QTest::addColumn<QPoint>("inBlock");   // on the canvas, in points
        QTest::addColumn<QPoint>("outside");
        QTest::newRow("actual") << Open::Actual << QPoint(45, 45) << QPoint(150, 50);
        QTest::newRow("fitted") << Open::Fitted << QPoint(45, 45) << QPoint(150, 50);
        // Mirrored: the block lies at 130..180.
        QTest::newRow("fitted mirrored") << Open::FittedMirrored << QPoint(155, 45) << QPoint(45, 45);
        QTest::newRow("showcase") << Open::Showcase << QPoint(45, 45) << QPoint(150, 50);
        // Matched to the display: 9.6 times larger, the block at 192..672.
        QTest::newRow("showcase fitted") << Open::ShowcaseFitted << QPoint(400, 400) << QPoint(1400, 400);
    }

    void playsInEachViewer() {
        QFETCH(Open, how);
        QFETCH(QPoint, inBlock);
        QFETCH(QPoint, outside);
        clock_ = 1000;
        open(how);
        QVERIFY(viewerSettledOpen());
        auto* v = qobject_cast<ViewerWindow*>(current());
        QVERIFY(v);
        QPointer<AnimationPlayer> player = AnimationPlayer::of(v);
        QVERIFY(player);
        QTRY_VERIFY(player->framesShown() >= 1);
        const QImage first = v->canvas()->grab().toImage();
        QCOMPARE(QColor(first.pixel(inBlock)), QColor(Qt::red));
        QCOMPARE(QColor(first.pixel(outside)), QColor(Qt::red));

        // Not yet due: the first frame stays.
        clock_ += 99;
        QTest::qWait(0);
        QCOMPARE(player->framesShown(), 1);
        clock_ += 1;
        QTRY_VERIFY(player->framesShown() >= 2);
        const QImage second = v->canvas()->grab().toImage();
        QCOMPARE(QColor(second.pixel(inBlock)), QColor(Qt::blue));
        QCOMPARE(QColor(second.pixel(outside)), QColor(Qt::red));
        QCOMPARE(second.size(), first.size());

        // Closing stops it at once; no frame is drawn afterwards.
        v->close();
        QVERIFY(!player || !player->playing());
        const int shown = player ? player->framesShown() : 0;
        clock_ += 1000;
        QTest::qWait(50);
        QVERIFY(!player || player->framesShown() == shown);
        QTRY_VERIFY(!player);
    }

    void switchingStopsTheAnimationAtOnce() {
        clock_ = 5000;
        big_img(wall_.get(), pic(QStringLiteral("anim.gif")));
        auto* actual = currentAs<ActualViewer>();
        QVERIFY(actual);
        QPointer<AnimationPlayer> player = AnimationPlayer::of(actual);
        QVERIFY(player);
        QTRY_VERIFY(player->framesShown() >= 1);
        QVERIFY(player->playing());
        QTest::mouseClick(actual->fitButton(), Qt::LeftButton);
        // Before the fitted viewer's picture is even decoded.
        QVERIFY(!player || !player->playing());
        QVERIFY(viewerSettledOpen());
        QVERIFY(AnimationPlayer::of(current()));
    }

    void stillPicturesGetNoPlayer() {
        writeAll({QStringLiteral("1000x700.png")});
        big_img(wall_.get(), pic(QStringLiteral("1000x700.png")));
        QVERIFY(viewerSettledOpen());
        QVERIFY(!AnimationPlayer::of(current()));
    }
};

QTEST_MAIN(ViewersAnimationTest)
#include "viewers_animation_test.moc"
