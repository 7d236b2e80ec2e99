// The video of a motion photo, played on request in the fitted viewer and the showcase:
// the key "M" or a left press on the picture plays it over the still, with sound, from
// the bytes read off the photo (no file is written); at its end, or on a failure, the
// still shows again. A second request while it plays starts it over. GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QAudioOutput;
class QBuffer;
class QMediaPlayer;

namespace glimora::viewer {

class PictureCanvas;
class VideoSurface;
class ViewerWindow;

class MotionPlayer : public QObject {
    Q_OBJECT
public:
    // Lives as the viewer's child; `video` is the MP4 the photo carries, `orientation`
    // its stream's (EXIF numbering).
    MotionPlayer(ViewerWindow* viewer, PictureCanvas* canvas, QByteArray video, int orientation);
    ~MotionPlayer() override;

    void play();
    bool playing() const { return surface_ != nullptr; }
    // The surface the video plays on while it plays, or nullptr.
    VideoSurface* surface() const { return surface_; }

signals:
    void started();
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stop();

    ViewerWindow* viewer_;
    PictureCanvas* canvas_;
    QByteArray video_;
    int orientation_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QBuffer* buffer_ = nullptr;
    VideoSurface* surface_ = nullptr;
};

}  // namespace glimora::viewer
