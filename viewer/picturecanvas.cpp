/*
 * Draws one picture over a background colour and keeps a scroll position clamped inside a scroll
 * region. setPicture makes the region the picture's bounds; showFrame swaps in pixels of the same
 * size and keeps both region and position. Every change of region, visible size or widget size
 * goes through clampAndUpdate, which emits limitsChanged, clamps the position and emits scrolled
 * only when the position moved. Painting copies only the exposed part of the picture.
 */
#include "viewer/picturecanvas.h"

#include "library/viewgeometry.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

namespace glimora::viewer {

PictureCanvas::PictureCanvas(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // paintEvent fills every exposed pixel with the background, so Qt need not clear the widget
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureCanvas::setBackground(const QColor& colour) {
    background_ = colour;
    update();
}

void PictureCanvas::setPicture(QImage picture) {
    // The ratio is read before the conversion and set again after it, so pictureSize keeps
    // reporting the picture's size in points.
    const qreal ratio = picture.devicePixelRatio();
    // Drawing is fastest from premultiplied 32-bit pixels; convert once, in place.
    if (picture.hasAlphaChannel()) {
        if (picture.format() != QImage::Format_ARGB32_Premultiplied)
            picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    } else if (picture.format() != QImage::Format_RGB32) {
        picture.convertTo(QImage::Format_RGB32);
    }
    picture.setDevicePixelRatio(ratio);
    picture_ = std::move(picture);
    region_ = QRect(QPoint(0, 0), pictureSize());
    clampAndUpdate();
}

void PictureCanvas::showFrame(QImage frame) {
    // Sizes are compared in pixels, before any conversion; a frame that differs is dropped.
    if (frame.size() != picture_.size()) return;
    const qreal ratio = frame.devicePixelRatio();
    if (frame.hasAlphaChannel()) {
        if (frame.format() != QImage::Format_ARGB32_Premultiplied) frame.convertTo(QImage::Format_ARGB32_Premultiplied);
    } else if (frame.format() != QImage::Format_RGB32) {
        frame.convertTo(QImage::Format_RGB32);
    }
    frame.setDevicePixelRatio(ratio);
    picture_ = std::move(frame);
    update();
}

QSize PictureCanvas::pictureSize() const {
    return picture_.deviceIndependentSize().toSize();
}

void PictureCanvas::setScrollRegion(const QRect& region) {
    region_ = region;
    clampAndUpdate();
}

void PictureCanvas::setVisibleSize(QSize size) {
    visible_ = size;
    clampAndUpdate();
}

QSize PictureCanvas::visibleSize() const {
    // visible_ starts as an invalid QSize, so the canvas's own size is used until setVisibleSize
    // is called.
    return visible_.isValid() ? visible_ : size();
}

int PictureCanvas::maxScrollX() const {
    // Example: a region 1000 wide from x 0 seen through 400 visible pixels gives a maximum of 600;
    // a region narrower than the view gives its left edge, so no horizontal scrolling.
    return region_.left() + qMax(0, region_.width() - visibleSize().width());
}

int PictureCanvas::maxScrollY() const {
    return region_.top() + qMax(0, region_.height() - visibleSize().height());
}

void PictureCanvas::setScrollPosition(QPoint pos) {
    const QPoint clamped(qBound(region_.left(), pos.x(), maxScrollX()),
                         qBound(region_.top(), pos.y(), maxScrollY()));
    if (clamped == pos_) return;
    pos_ = clamped;
    update();
    emit scrolled(pos_);
}

void PictureCanvas::scrollUnits(int dx, int dy) {
    // Example: on a canvas 800 wide one unit is 80 pixels, so dx = -1 asks for 80 pixels left,
    // which is then clamped.
    setScrollPosition(pos_ + QPoint(dx * unitX(), dy * unitY()));
}

void PictureCanvas::clampAndUpdate() {
    // limitsChanged is emitted on every call, even when the position does not move.
    emit limitsChanged();
    const QPoint before = pos_;
    pos_ = QPoint(qBound(region_.left(), pos_.x(), maxScrollX()), qBound(region_.top(), pos_.y(), maxScrollY()));
    update();
    if (pos_ != before) emit scrolled(pos_);
}

void PictureCanvas::resizeEvent(QResizeEvent* event) {
    // Without an explicit visible size, a resize changes the scroll limits, so the position is
    // clamped again.
    QWidget::resizeEvent(event);
    clampAndUpdate();
}

void PictureCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect exposed = event->rect();
    p.fillRect(exposed, background_);
    if (picture_.isNull()) return;
    // Only the exposed part of the picture is drawn, one picture pixel per screen pixel
    // (per device pixel on a screen of several device pixels to a point).
    const QRect onCanvas = QRect(-pos_, pictureSize()).intersected(exposed);
    if (onCanvas.isEmpty()) return;
    const qreal ratio = picture_.devicePixelRatio();
    // Example: with ratio 2, a 100×50 point area at picture point (10, 0) reads 200×100 device
    // pixels from (20, 0).
    const QRectF source(QRectF(onCanvas.translated(pos_)).topLeft() * ratio, QSizeF(onCanvas.size()) * ratio);
    p.drawImage(QRectF(onCanvas), picture_, source);
}

void PictureCanvas::wheelEvent(QWheelEvent* event) {
    if (!wheel_) {
        // Ignoring the event passes the wheel to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        // Some systems report a horizontal delta while Ctrl or Shift is held.
        const QPoint d = event->angleDelta();
        // With Ctrl held the wheel scrolls sideways, reading the vertical delta or, when that is
        // zero, the horizontal one.
        scrollUnits(wheelUnits(d.y() != 0 ? d.y() : d.x()), 0);
    } else {
        scrollUnits(0, wheelUnits(event->angleDelta().y()));
    }
}

}  // namespace glimora::viewer
