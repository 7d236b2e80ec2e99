// Videos in Glimora's own viewer: the frames of Qt Multimedia's player (its FFmpeg
// backend, with sound) painted by a surface of our own, turned upright by the stream's
// rotation and fitted to the display as the fitted viewer fits pictures. Also the
// surface the motion photos play on (viewer/motionplayer.h). GUI thread only.
#pragma once

#include "viewer/viewerwindow.h"

#include <QImage>

class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace glimora::viewer {

// Paints the newest frame its sink receives, turned by an EXIF orientation, scaled to
// fit and centred; the rest is left to the background (none when `opaque` is false, so
// what lies under it shows).
class VideoSurface : public QWidget {
    Q_OBJECT
public:
    VideoSurface(QWidget* parent, int orientation, bool opaque);
    QVideoSink* sink() const { return sink_; }
    // The newest frame, as stored, and how many have been shown.
    const QImage& frame() const { return frame_; }
    int frames() const { return frames_; }
    // Where the frame is painted, in the surface's coordinates.
    QRect frameRect() const;

signals:
    void frameShown();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void take(const QVideoFrame& frame);

    QVideoSink* sink_;
    QImage frame_;
    int orientation_;
    bool opaque_;
    int frames_ = 0;
};

class VideoViewer : public ViewerWindow {
    Q_OBJECT
public:
    // `upright`: the video's displayed size, upright by `orientation` (as its tile).
    VideoViewer(QWidget* wall, const QString& path, QSize upright, int orientation);
    ~VideoViewer() override;

    QMediaPlayer* player() const { return player_; }
    VideoSurface* surface() const { return surface_; }
    // Pauses a playing video, plays a paused or ended one.
    void togglePlaying();

protected:
    void rightPress(const QPoint& globalPos) override;
    bool keyCommand(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QMediaPlayer* player_;
    QAudioOutput* audio_;
    VideoSurface* surface_;
};

}  // namespace glimora::viewer
