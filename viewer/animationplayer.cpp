/*
 * Plays an animated picture on a viewer's canvas. AnimationPlayback decides which frames are due
 * against the monotonic clock. showDue draws every due frame, then arms a single-shot precise
 * timer for the next one. showDue also runs whenever the worker delivers a frame. The player is
 * the viewer's child, found again by of, and it stops when the viewer closes or hides.
 */
#include "viewer/animationplayer.h"

#include "base/log.h"
#include "base/seams.h"
#include "viewer/picturecanvas.h"

#include <QEvent>
#include <QWidget>

namespace glimora::viewer {

AnimationPlayer::AnimationPlayer(QWidget* viewer, PictureCanvas* canvas, const QString& path, anim::FramePlan plan)
    : QObject(viewer), canvas_(canvas), playback_(path, std::move(plan), [] { return monotonicMs(); }, this) {
    setObjectName(QStringLiteral("animation"));
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationPlayer::showDue);
    connect(&playback_, &anim::AnimationPlayback::frameArrived, this, &AnimationPlayer::showDue);
    viewer->installEventFilter(this);
    playback_.start();
}

// Searches direct children only, so a player nested deeper is not found.
AnimationPlayer* AnimationPlayer::of(QWidget* viewer) {
    return viewer ? viewer->findChild<AnimationPlayer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void AnimationPlayer::stopIn(QWidget* viewer) {
    if (AnimationPlayer* p = of(viewer)) p->stop();
}

void AnimationPlayer::stop() {
    timer_.stop();
    playback_.stop();
}

bool AnimationPlayer::eventFilter(QObject* watched, QEvent* event) {
    // The base call still runs, so the viewer receives the close or hide as usual.
    if (watched == parent() && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) stop();
    return QObject::eventFilter(watched, event);
}

void AnimationPlayer::showDue() {
    try {
        // Only the newest due frame is drawn; the timer is armed for the one after it.
        while (std::optional<anim::Frame> frame = playback_.tick()) {
            canvas_->showFrame(std::move(frame->image));
            ++shown_;
        }
        const qint64 wait = playback_.msUntilNext();
        // Clamped to one hour so the int cast cannot overflow. After a longer wait, the next
        // timeout arms the timer again.
        if (wait >= 0)
            timer_.start(int(qMin<qint64>(wait, 3'600'000)));
        else
            timer_.stop();  // waiting for the worker (frameArrived comes), or ended
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "animation:" << e.what();
        stop();
    }
}

}  // namespace glimora::viewer
