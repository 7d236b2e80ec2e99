/*
 * Plays a motion photo's video over its still when asked: an event filter on the viewer and on its
 * canvas turns an "M" key or a left press on the picture into play(). play() builds four objects:
 * a see-through surface over the picture, a buffer reading the held bytes, a media player and an
 * audio output. stop() hides these and deletes them later, then clears the pointers and emits
 * finished. play() calls stop() first, so a second request starts the video over, and the
 * destructor halts a player that is still running.
 */
#include "viewer/motionplayer.h"

#include "base/log.h"
#include "viewer/picturecanvas.h"
#include "viewer/videoviewer.h"
#include "viewer/viewerwindow.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QBuffer>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

namespace glimora::viewer {

MotionPlayer::MotionPlayer(ViewerWindow* viewer, PictureCanvas* canvas, QByteArray video, int orientation)
    : QObject(viewer), viewer_(viewer), canvas_(canvas), video_(std::move(video)), orientation_(orientation) {
    setObjectName(QStringLiteral("motionPlayer"));
    // The viewer gets the keys and the canvas gets the presses, so both are watched.
    viewer_->installEventFilter(this);
    if (canvas_) canvas_->installEventFilter(this);
}

MotionPlayer::~MotionPlayer() {
    if (player_) player_->stop();
}

bool MotionPlayer::eventFilter(QObject* watched, QEvent* event) {
    try {
        if (watched == viewer_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Auto-repeat is skipped so that holding M does not restart the video again and again;
            // returning true keeps the key from the viewer.
            if (key->key() == Qt::Key_M && !key->isAutoRepeat()) {
                play();
                return true;
            }
        }
        if (watched == canvas_ && event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // On the picture only, not on the background beside it.
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint() + canvas_->scrollPosition();
            if (QRect(QPoint(0, 0), canvas_->pictureSize()).contains(at)) {
                play();
                return true;
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "motion photo:" << e.what();
    }
    return false;
}

void MotionPlayer::play() {
    if (!canvas_ || video_.isEmpty()) return;
    stop();
    // Over the picture as the canvas shows it; the still shows around a narrower video.
    const QRect picture(-canvas_->scrollPosition(), canvas_->pictureSize());
    surface_ = new VideoSurface(canvas_, orientation_, false);
    surface_->setGeometry(picture.intersected(canvas_->rect()));
    // Presses go through the surface to the canvas, so a press on the playing video still reaches
    // the filter and starts it over.
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
    surface_->show();
    // The buffer reads video_ in place; video_ is a member, so it outlives the buffer.
    buffer_ = new QBuffer(&video_, this);
    buffer_->open(QIODevice::ReadOnly);
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    // With sound where the machine has an output (see VideoViewer).
    if (!QMediaDevices::defaultAudioOutput().isNull()) player_->setAudioOutput(audio_);
    player_->setVideoOutput(surface_->sink());
    // stop() is queued instead of called here so that the player is not torn down while it is
    // still delivering this signal.
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
            QTimer::singleShot(0, this, &MotionPlayer::stop);
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        qCWarning(lcGlimora) << "cannot play the video of" << viewer_->path() << text;
        QTimer::singleShot(0, this, &MotionPlayer::stop);
    });
    // No file is read; the name only gives the backend a hint of the format.
    player_->setSourceDevice(buffer_, QUrl(QStringLiteral("motion.mp4")));
    player_->play();
    emit started();
}

void MotionPlayer::stop() {
    // Nothing is playing: returning early keeps finished from being emitted a second time.
    if (!player_ && !surface_) return;
    // Taken apart later: this may run inside the player's own signal.
    if (player_) {
        player_->stop();
        player_->deleteLater();
        audio_->deleteLater();
        buffer_->deleteLater();
    }
    if (surface_) {
        surface_->hide();
        surface_->deleteLater();
    }
    // Once the pointers are cleared, playing() reports false at once, even though the objects are
    // deleted only later.
    player_ = nullptr;
    audio_ = nullptr;
    buffer_ = nullptr;
    surface_ = nullptr;
    emit finished();
}

}  // namespace glimora::viewer
