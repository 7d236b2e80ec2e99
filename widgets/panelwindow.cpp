/*
 * Gives the panels opened beside the start window their shared frame. The frame is a frameless
 * window of fixed size, a child of the start window, filled with the light colour. It carries two
 * picture labels: the full-size background and a 360 x 360 panel at (15, 40). Modal panels also
 * stay on top, block the whole program and delete themselves when closed.
 */
#include "widgets/panelwindow.h"

#include "widgets/kit.h"
#include "widgets/placement.h"

#include <QLabel>
#include <QPalette>

namespace glimora {

namespace {

QLabel* backgroundPicture(QWidget* parent, const QString& name, const QRect& geometry, const QString& file) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label's own background shows wherever its picture does not reach.
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border: none; }").arg(colours::hibg));
    label->setPixmap(resourcePixmap(file));
    return label;
}

}  // namespace

PanelWindow::PanelWindow(QWidget* startWindow, Kind kind)
    : QWidget(startWindow, kind == Kind::Modal ? Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                               : Qt::Window | Qt::FramelessWindowHint),
      start_(startWindow) {
    setWindowTitle(QStringLiteral("Glimora"));
    if (startWindow) setWindowIcon(startWindow->windowIcon());
    // Only the modal kind deletes itself on close; a companion panel's lifetime stays with its
    // owner.
    if (kind == Kind::Modal) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::ApplicationModal);
    }
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(colours::hibg));
    setPalette(pal);
    backgroundPicture(this, QStringLiteral("background"), QRect(0, 0, kWidth, kHeight), QStringLiteral("conf_bg.gif"));
    backgroundPicture(this, QStringLiteral("panel"), QRect(15, 40, 360, 360), QStringLiteral("conf_nbg.gif"));
}

void PanelWindow::placeLeftOfStart() {
    // x − 389 overlaps the start window's first column; a modal window out of reach would
    // lock the program, so it is kept on the start window's screen.
    if (start_)
        placeBeside(this, start_, start_->pos() - QPoint(kWidth - 1, 0));
    else
        placeBeside(this, nullptr, QPoint(0, 0));
}

}  // namespace glimora
