// Videos and motion photos in the viewers on a 1920 x 1080 screen: opening a video from
// the wall plays it, upright and with its sound, in the video viewer, fitted like a
// picture; one this machine cannot decode goes to the system's player; a motion photo
// plays its video on request ("M" or a press on the picture) and ends on the still.
#include "base/seams.h"
#include "library/picture.h"
#include "library/video.h"
#include "library/viewgeometry.h"
#include "support/uisupport.h"
#include "support/viewerfixture.h"
#include "viewer/fittedviewer.h"
#include "viewer/motionplayer.h"
#include "viewer/picturecanvas.h"
#include "viewer/showcaseviewer.h"
#include "viewer/videoviewer.h"
#include "viewer/viewers.h"

#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

class ViewersVideoTest : public QObject, protected ViewerFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!haveFfmpeg()) QSKIP("ffmpeg (a test package) makes the video fixtures");
        initCase({"1000x700.png"});
        VideoSpec spec;
        spec.stored = QSize(320, 160);
        spec.rotate = 270;  // shown turned a quarter clockwise: 160 x 320
        spec.sound = true;
        QVERIFY(writeVideo(pic("clip.mp4"), spec));
        VideoSpec motion;
        motion.stored = QSize(320, 160);
        motion.seconds = 3;  // long enough that a busy machine shows some of it
        QVERIFY(writeVideo(pic("motion.mp4"), motion));
        QVERIFY(!writeMotionPhoto(pic("PXL_motion.jpg"), pic("motion.mp4"), MotionKind::MicroVideo, QSize(600, 300))
                     .isEmpty());
        QVERIFY(writeBytes(pic("odd.mkv"), "no container this machine reads"));
    }
    void init() { initViewer(); }
    void cleanup() {
        setDesktopOpener({});
        cleanupViewer();
    }
    void cleanupTestCase() { cleanupCase(); }

    // Whichever viewer the wall asks for, a video opens in the video viewer, fitted to
    // the display as a picture would be, upright, playing with its sound; the viewers'
    // keys close it.
    void openingAVideoPlaysItInTheVideoViewer() {
        for (int kind = 0; kind < 2; ++kind) {
            if (kind == 0) big_img_full(wall_.get(), pic("clip.mp4"));
            else big_img(wall_.get(), pic("clip.mp4"));
            auto* v = currentAs<VideoViewer>();
            QVERIFY(v);
            QCOMPARE(v->kind(), ViewerWindow::Kind::Video);
            QCOMPARE(v->size(), big_sf(QSize(160, 320), 1920, 1080));
            QTRY_VERIFY_WITH_TIMEOUT(v->surface()->frames() > 0, 20000);
            QCOMPARE(v->player()->playbackState(), QMediaPlayer::PlayingState);
            QTRY_VERIFY_WITH_TIMEOUT(v->player()->hasAudio(), 20000);
            // Drawn upright: the stored top-left block shows at the top right.
            QTRY_COMPARE_WITH_TIMEOUT(markedCorner(v->surface()->grab().toImage()), QStringLiteral("top-right"), 20000);
            // A press on the video pauses it; "K" plays it again.
            QTest::mouseClick(v->surface(), Qt::LeftButton, {}, v->surface()->rect().center());
            QTRY_COMPARE(v->player()->playbackState(), QMediaPlayer::PausedState);
            QTest::keyClick(v, Qt::Key_K);
            QTRY_COMPARE(v->player()->playbackState(), QMediaPlayer::PlayingState);
            QTest::keyClick(v, Qt::Key_Space);
            QVERIFY(!viewer::current());
            flushDeletes();
        }
    }

    // A press on the wall around the video viewer closes it, as it closes the others.
    void aPressOutsideClosesTheVideoViewer() {
        big_img_full(wall_.get(), pic("clip.mp4"));
        QVERIFY(currentAs<VideoViewer>());
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!viewer::current());
        QCOMPARE(wall_->presses, 0);
    }

    // A video this machine cannot decode opens in the system's player instead.
    void anUndecodableVideoGoesToTheSystemsPlayer() {
        QStringList opened;
        setDesktopOpener([&](const QString& target, bool isUrl) {
            if (!isUrl) opened << target;
            return true;
        });
        big_img_full(wall_.get(), pic("odd.mkv"));
        QVERIFY(!viewerSettledOpen());
        QCOMPARE(opened, QStringList{QDir::toNativeSeparators(pic("odd.mkv"))});
    }

    // The motion photo shows as its still; "M" plays its video over the still, and at
    // the video's end the still shows again. A press on the picture plays it too, in the
    // fitted viewer and in the showcase.
    void aMotionPhotoPlaysOnRequestAndEndsOnTheStill() {
        for (int kind = 0; kind < 2; ++kind) {
            if (kind == 0) big_img_full(wall_.get(), pic("PXL_motion.jpg"));
            else big_img_no_full(wall_.get(), pic("PXL_motion.jpg"));
            QVERIFY(viewerSettledOpen());
            ViewerWindow* v = qobject_cast<ViewerWindow*>(viewer::current());
            QVERIFY(v);
            auto* motion = v->findChild<MotionPlayer*>();
            QVERIFY(motion);
            QVERIFY(!motion->playing());
            const QImage still = v->canvas()->picture();
            QSignalSpy started(motion, &MotionPlayer::started);
            QSignalSpy finished(motion, &MotionPlayer::finished);
            for (int way = 0; way < 2; ++way) {
                if (way == 0) QTest::keyClick(v, Qt::Key_M);
                else QTest::mouseClick(v->canvas(), Qt::LeftButton, {}, QPoint(20, 20));
                QCOMPARE(started.count(), way + 1);
                QVERIFY(motion->playing());
                QPointer<VideoSurface> surface = motion->surface();
                QVERIFY(surface && surface->isVisible());
                // Frames the surface took before the count was connected count too.
                int frames = surface->frames();
                connect(surface, &VideoSurface::frameShown, this, [&frames] { ++frames; });
                QVERIFY(finished.wait(20000) || finished.count() == way + 1);
                QVERIFY(frames > 0);  // the video was shown before the still came back
                QCOMPARE(finished.count(), way + 1);
                QVERIFY(!motion->playing());
                QTRY_VERIFY(!surface);
                QCOMPARE(v->canvas()->picture(), still);
                QCOMPARE(viewer::current(), v);  // the viewer stays open
            }
            viewer::closeCurrent();
            flushDeletes();
        }
    }

    // A frame covers the whole rectangle it is painted into, whatever its turn: no seam
    // of the background (the still under a motion photo's video, the video viewer's
    // black) shows along any edge. Frames of one colour on an opaque surface, so any
    // pixel of the rectangle not painted by the frame is black.
    void aFrameCoversItsWholeRectangle() {
        struct Case {
            const char* name;
            QSize stored;
            int orientation;
            QSize surface;
        };
        const Case cases[] = {
            {"exact fit", {320, 240}, 1, {320, 240}},
            {"odd sizes", {321, 241}, 1, {321, 241}},
            {"upside down", {320, 240}, 3, {320, 240}},
            {"quarter turn", {320, 240}, 6, {240, 320}},
            {"quarter turn back, mirrored", {320, 160}, 7, {160, 320}},
            {"scaled down", {640, 480}, 1, {320, 240}},
        };
        for (const Case& c : cases) {
            VideoSurface surface(nullptr, c.orientation, true);
            surface.resize(c.surface);
            QVideoFrame frame(QVideoFrameFormat(c.stored, QVideoFrameFormat::Format_BGRA8888));
            QVERIFY(frame.map(QVideoFrame::WriteOnly));
            for (int y = 0; y < c.stored.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(frame.bits(0) + y * frame.bytesPerLine(0));
                std::fill(line, line + c.stored.width(), 0xFF20C0E0u);  // opaque, B G R A in memory
            }
            frame.unmap();
            surface.sink()->setVideoFrame(frame);
            QCOMPARE(surface.frames(), 1);
            const QRect target = surface.frameRect();
            QCOMPARE(target, QRect(QPoint(0, 0), c.surface));
            const QImage shown = surface.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(shown.size(), c.surface);
            const QColor want = QColor::fromRgb(shown.pixel(target.center()));
            QVERIFY2(want.red() > 0x10 && want.green() > 0x80 && want.blue() > 0x80, c.name);
            int unpainted = 0;
            QPoint first;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (qAbs(qGreen(shown.pixel(x, y)) - want.green()) > 8 && unpainted++ == 0) first = QPoint(x, y);
            QVERIFY2(unpainted == 0, qPrintable(QStringLiteral("%1: %2 pixels not the frame's, the first at %3,%4")
                                                    .arg(QLatin1String(c.name))
                                                    .arg(unpainted)
                                                    .arg(first.x())
                                                    .arg(first.y())));
        }
    }

    // A photo without a video has no player: "M" does nothing.
    void aPlainPhotoHasNoMotionPlayer() {
        big_img_full(wall_.get(), pic("1000x700.png"));
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        QVERIFY(!v->findChild<MotionPlayer*>());
        QTest::keyClick(v, Qt::Key_M);
        QCOMPARE(viewer::current(), v);
    }
};

QTEST_MAIN(ViewersVideoTest)
#include "viewers_video_test.moc"
