/*
 * Sets up and runs the shared viewer window. The constructor makes a topmost window on the wall
 * that deletes itself when closed. present() freezes the window's size, registers it with
 * ViewerInput and shows it with focus, so from then on the filter guards the wall. Key presses
 * pass the six wall keys on, close on a fresh space, and hand anything else to the subclass's
 * keyCommand. fitButtonTexts shrinks one shared font until every label of a bar fits.
 */
#include "viewer/viewerwindow.h"

#include "widgets/kit.h"
#include "widgets/session.h"
#include "base/log.h"
#include "viewer/viewerinput.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace glimora::viewer {

namespace {

// The floor of the shrinking loop: once px reaches it, that size is used even if some text still
// overflows.
constexpr int kSmallestTextPixels = 6;

// The area inside the button's border and padding, where its text is drawn.
QRect textArea(const QPushButton* b) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
}

// Both tests must pass: the full advance must fit the width and the ink height the area's height,
// so a text is never clipped or elided.
bool fitsWhole(const QFont& font, const QString& text, const QRect& area) {
    const QFontMetrics fm(font);
    return fm.horizontalAdvance(text) <= area.width() && fm.tightBoundingRect(text).height() <= area.height();
}

}  // namespace

ViewerWindow::ViewerWindow(QWidget* wall, Kind kind, const QString& path, Qt::WindowFlags flags)
    : QWidget(wall, Qt::Window | Qt::WindowStaysOnTopHint | flags), kind_(kind), path_(path) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // The window background is the panel colour; the bar and canvas paint over it.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(colours::hibg));
    setPalette(pal);
    setAutoFillBackground(true);
}

ViewerWindow::~ViewerWindow() = default;

bool ViewerWindow::isWallKey(int key) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

void ViewerWindow::present() {
    // Freezes whatever size the subclass gave the window before presenting, so later layout
    // changes cannot resize it.
    setFixedSize(size());
    // From here ViewerInput's current() returns this window once it is visible, and the wall's
    // input is filtered.
    ViewerInput::instance()->watch(this);
    show();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void ViewerWindow::keyPressEvent(QKeyEvent* event) {
    if (isWallKey(event->key())) {
        // Handled application-wide by the wall; the viewer itself does nothing with them.
        event->ignore();
        return;
    }
    // Only a fresh press closes; repeats of a held space fall through to keyCommand.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        event->accept();
        close();
        return;
    }
    // An exception from a subclass command is logged and the key consumed, so it reaches neither
    // the default handler nor the wall.
    try {
        if (keyCommand(event)) {
            event->accept();
            return;
        }
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "viewer key:" << e.what();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ViewerWindow::mousePressEvent(QMouseEvent* event) {
    // The right button is taken for the whole window by ViewerInput.
    if (event->button() == Qt::LeftButton) {
        // A press routed here from beyond the window (a pointer grab) lies outside it.
        const QPoint p = event->position().toPoint();
        // Position is window-relative: a negative value or one past the size means the pointer is
        // outside the window.
        if (p.x() < 0 || p.y() < 0 || p.x() > width() || p.y() > height()) {
            event->accept();
            outsidePress();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void ViewerWindow::fitButtonTexts(const QList<ButtonTexts>& group) {
    // An empty group, or one whose first button is null, changes no font.
    if (group.isEmpty() || !group.first().button) return;
    QList<QRect> areas;
    for (const ButtonTexts& g : group) {
        g.button->ensurePolished();
        areas << textArea(g.button);
    }
    QFont font = group.first().button->font();
    // Worked case: a default of 13 px tries 13, 12, 11… and keeps the first size at which every
    // text fits; if none fits above 6, the loop ends with px at 6.
    int px = QFontInfo(font).pixelSize();
    for (; px > kSmallestTextPixels; --px) {
        font.setPixelSize(px);
        bool all = true;
        // Each button's texts are measured against that button's own area, as areas follows the
        // order of group.
        for (qsizetype i = 0; i < group.size() && all; ++i)
            for (const QString& text : group[i].texts) all = all && fitsWhole(font, text, areas[i]);
        if (all) break;
    }
    font.setPixelSize(px);
    for (const ButtonTexts& g : group) g.button->setFont(font);
}

QString ViewerWindow::buttonStyle(const QString& background, const QString& text) {
    return QStringLiteral("background-color:%1;color:%2;border:none;padding:0px;").arg(background, text);
}

// Vertical padding is padTop above and below, padSide left and right.
QString ViewerWindow::labelStyle(const QString& background, const QString& text, int padTop, int padSide) {
    return QStringLiteral("background-color:%1;color:%2;border:none;padding:%3px %4px %3px %4px;")
        .arg(background, text)
        .arg(padTop)
        .arg(padSide);
}

}  // namespace glimora::viewer
