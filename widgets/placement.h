// Placing a window beside another so that it stays wholly on that window's screen: a
// modal window out of reach would lock the program. GUI thread only.
#pragma once

#include <QPoint>
#include <QRect>

#include <functional>

class QScreen;
class QWidget;

namespace glimora {

// Pure: the top-left corner nearest to `wanted` at which a window of `size` lies wholly
// inside `area` (moved in just enough; a window larger than the area is put at its
// top-left corner).
QPoint keepInside(QPoint wanted, QSize size, const QRect& area);

// Moves `window` to `wanted` (global coordinates), moved in just enough to lie wholly on
// the available area of `owner`'s screen (the primary screen without an owner).
void placeBeside(QWidget* window, const QWidget* owner, QPoint wanted);

// The part of a screen that windows may cover: without its panels and docks. Tests give
// screens panels through setAvailableArea (the offscreen platform's screens have none);
// an empty function restores the screen's own.
QRect availableArea(const QScreen* screen);
void setAvailableArea(std::function<QRect(const QScreen*)> area);

}  // namespace glimora
