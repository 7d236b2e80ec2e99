#include "viewer/videoviewer.h"

#include "base/files.h"
#include "base/log.h"
#include "library/picture.h"
#include "library/viewgeometry.h"
#include "widgets/placement.h"
#include "widgets/session.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QTransform>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace glimora::viewer {

VideoSurface::VideoSurface(QWidget* parent, int orientation, bool opaque)
    : QWidget(parent), sink_(new QVideoSink(this)), orientation_(validOrientation(orientation)), opaque_(opaque) {
    setObjectName(QStringLiteral("videoSurface"));
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &VideoSurface::take);
}

void VideoSurface::take(const QVideoFrame& frame) {
    if (!frame.isValid()) return;
    QImage image = frame.toImage();
    if (image.isNull()) return;
    frame_ = std::move(image);
    ++frames_;
    update();
    emit frameShown();
}

QRect VideoSurface::frameRect() const {
    if (frame_.isNull()) return {};
    const QSize upright = orientationSwapsSides(orientation_) ? frame_.size().transposed() : frame_.size();
    const QSize fitted = upright.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VideoSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (opaque_) p.fillRect(rect(), Qt::black);
    if (frame_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The stored frame drawn through the turn that makes it upright, into the fitted
    // rectangle: quarter turns and mirrors as orientImage makes them.
    const QRect target = frameRect();
    QTransform turn;
    switch (orientation_) {
    case 2: turn.scale(-1, 1); break;
    case 3: turn.rotate(180); break;
    case 4: turn.scale(1, -1); break;
    case 5: turn.rotate(90).scale(-1, 1); break;
    case 6: turn.rotate(90); break;
    case 7: turn.rotate(90).scale(1, -1); break;
    case 8: turn.rotate(270); break;
    default: break;
    }
    const QSize stored = orientationSwapsSides(orientation_) ? target.size().transposed() : target.size();
    // The exact centre: QRect::center() rounds down, half a pixel short, and a frame
    // drawn about it leaves the last column and row to whatever lies beneath.
    p.translate(QRectF(target).center());
    p.setTransform(turn, true);
    p.drawImage(QRectF(-stored.width() / 2.0, -stored.height() / 2.0, stored.width(), stored.height()), frame_);
}

VideoViewer::VideoViewer(QWidget* wall, const QString& path, QSize upright, int orientation)
    : ViewerWindow(wall, Kind::Video, path, Qt::Tool), player_(new QMediaPlayer(this)),
      audio_(new QAudioOutput(this)), surface_(new VideoSurface(this, orientation, true)) {
    const Session& st = sessionOf(wall);
    setWindowTitle(QStringLiteral("Glimora - 播放视频 - 【空格键】关闭当前窗口，单击暂停或继续"));
    // Fitted to the display as a picture in the fitted viewer: never enlarged.
    const QSize fitted = big_sf(upright.isValid() && !upright.isEmpty() ? upright : QSize(640, 360),
                                st.display.pw_root, st.display.ph_root);
    surface_->setGeometry(0, 0, fitted.width(), fitted.height());
    resize(fitted);
    placeBeside(this, wall,
                QPoint(st.display.show_x + (st.display.pw_root - fitted.width()) / 2,
                       qMax(0, (st.display.ph_root - fitted.height()) / 2)));

    // The sound goes to the system's output; a machine without one plays the picture alone
    // (Qt 6.4's FFmpeg backend fails when handed an output with no device behind it).
    if (!QMediaDevices::defaultAudioOutput().isNull()) player_->setAudioOutput(audio_);
    player_->setVideoOutput(surface_->sink());
    // A video this machine cannot play after all goes to the system's player.
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        qCWarning(lcGlimora) << "cannot play" << this->path() << text << "- handing it to the system's player";
        const QString target = this->path();
        QTimer::singleShot(0, this, &QWidget::close);
        if (!open_fp(target)) qCWarning(lcGlimora) << "the system's player did not open" << target;
    });
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
}

VideoViewer::~VideoViewer() {
    player_->stop();
}

void VideoViewer::togglePlaying() {
    if (player_->playbackState() == QMediaPlayer::PlayingState)
        player_->pause();
    else
        player_->play();
}

void VideoViewer::rightPress(const QPoint&) {
    togglePlaying();
}

bool VideoViewer::keyCommand(QKeyEvent* event) {
    // "K" pauses and plays, as video sites have it (space closes every viewer).
    if (event->key() == Qt::Key_K) {
        togglePlaying();
        return true;
    }
    return false;
}

void VideoViewer::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton && rect().contains(p)) {
        event->accept();
        togglePlaying();
        return;
    }
    ViewerWindow::mousePressEvent(event);
}

}  // namespace glimora::viewer
