// The canvas of a viewer window: one picture at its top-left over a background colour,
// a scroll region, and scrolling in units of a tenth of the canvas. GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

namespace glimora::viewer {

class PictureCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PictureCanvas(QWidget* parent);

    void setBackground(const QColor& colour);
    QColor background() const { return background_; }

    // Shows the picture with its top-left corner at the region's origin, replacing what
    // the canvas showed; a picture with a device pixel ratio above 1 is drawn at device
    // pixels. The scroll region becomes the picture's bounds.
    void setPicture(QImage picture);
    const QImage& picture() const { return picture_; }
    // Replaces the pixels with the next frame of an animation, of the same size: the
    // scroll region and position stay. A frame of another size is ignored.
    void showFrame(QImage frame);
    // The picture's size in points: its pixels divided by its device pixel ratio.
    QSize pictureSize() const;

    // The area the view may scroll over, in picture coordinates.
    void setScrollRegion(const QRect& region);
    QRect scrollRegion() const { return region_; }

    // The part of the canvas the user actually sees (scrollbars or the window's edge may
    // cover the rest); scrolling stops when the region's edge reaches the visible edge.
    // Defaults to the canvas's own size.
    void setVisibleSize(QSize size);
    QSize visibleSize() const;

    // Top-left of the view in picture coordinates.
    QPoint scrollPosition() const { return pos_; }
    void setScrollPosition(QPoint pos);
    int maxScrollX() const;
    int maxScrollY() const;

    // One unit is a tenth of the canvas's width or height.
    int unitX() const { return qMax(1, width() / 10); }
    int unitY() const { return qMax(1, height() / 10); }
    void scrollUnits(int dx, int dy);

    // Wheel: vertical, or horizontal with Ctrl held. Off for canvases that never scroll.
    void setWheelEnabled(bool on) { wheel_ = on; }

signals:
    void scrolled(QPoint pos);
    void limitsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clampAndUpdate();

    QColor background_ = Qt::white;
    QImage picture_;
    QRect region_;
    QSize visible_;  // invalid = own size
    QPoint pos_;
    bool wheel_ = true;
};

}  // namespace glimora::viewer
