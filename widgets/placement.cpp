/*
 * Moves a window's corner into the usable area of a screen. The area comes from the screen itself
 * unless a replacement function has been installed, and every caller of availableArea then sees
 * that replacement.
 */
#include "widgets/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace glimora {

namespace {

std::function<QRect(const QScreen*)>& areaSource() {
    static std::function<QRect(const QScreen*)> source;
    return source;
}

}  // namespace

QRect availableArea(const QScreen* screen) {
    // A null screen gives an empty, invalid area, which keepInside ignores.
    if (!screen) return {};
    return areaSource() ? areaSource()(screen) : screen->availableGeometry();
}

void setAvailableArea(std::function<QRect(const QScreen*)> area) {
    areaSource() = std::move(area);
}

QPoint keepInside(QPoint wanted, QSize size, const QRect& area) {
    if (!area.isValid()) return wanted;
    int x = wanted.x();
    int y = wanted.y();
    // The right and bottom edges are checked before the left and top ones, so an oversized window
    // ends at the area's corner; for example, area x 0..100, width 150, wanted x 10 gives -50,
    // then 0.
    if (x + size.width() > area.x() + area.width()) x = area.x() + area.width() - size.width();
    if (y + size.height() > area.y() + area.height()) y = area.y() + area.height() - size.height();
    if (x < area.x()) x = area.x();
    if (y < area.y()) y = area.y();
    return QPoint(x, y);
}

void placeBeside(QWidget* window, const QWidget* owner, QPoint wanted) {
    if (!window) return;
    QScreen* screen = owner ? owner->screen() : nullptr;
    // An owner with no screen falls back to the screen under its centre, then to the primary
    // screen.
    if (owner && !screen) screen = QGuiApplication::screenAt(owner->geometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = availableArea(screen);
    window->move(keepInside(wanted, window->size(), area));
}

}  // namespace glimora
