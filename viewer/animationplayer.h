// Plays an animated picture in an open viewer: the frames come from a worker (library/
// animation.h) made as the viewer's first frame was, and a timer on the window thread
// swaps each into the canvas when it is due. Closing, hiding or switching the viewer
// stops it at once. GUI thread only.
#pragma once

#include "library/animation.h"

#include <QObject>
#include <QTimer>

class QWidget;

namespace glimora::viewer {

class PictureCanvas;

class AnimationPlayer : public QObject {
    Q_OBJECT
public:
    // Starts at once; a child of the viewer, whose canvas shows the frames.
    AnimationPlayer(QWidget* viewer, PictureCanvas* canvas, const QString& path, anim::FramePlan plan);

    // The player of a viewer, or nullptr.
    static AnimationPlayer* of(QWidget* viewer);
    // Stops the viewer's animation, if any, leaving the frame shown.
    static void stopIn(QWidget* viewer);

    void stop();
    bool playing() const { return playback_.playing(); }
    // Frames shown so far (the first included).
    int framesShown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDue();

    PictureCanvas* canvas_;
    anim::AnimationPlayback playback_;
    QTimer timer_;
    int shown_ = 0;
};

}  // namespace glimora::viewer
