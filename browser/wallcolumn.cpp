/*
 * Lays out one wall column: a scroll area whose viewport margins leave a ring of width ck in the
 * accent colour around a fixed-width frame. Cells are stacked into that frame from top to bottom.
 * The wall calls clear(), then addCell() for each cell, then finishPage() to size the frame to the
 * stacked height. Scrolling happens only through scrollUnits() and scrollPages().
 */
#include "browser/wallcolumn.h"

#include "browser/wallcell.h"
#include "library/wallpaging.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace glimora {

namespace {

// Window colours the auto-filled background and Base colours the viewport, so no gap shows in a
// default colour.
void paintAccent(QWidget* w, const QColor& accent) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, accent);
    pal.setColor(QPalette::Base, accent);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

}  // namespace

WallColumn::WallColumn(int index, int sliew, int ck, const QString& accent, QWidget* parent)
    : QScrollArea(parent), index_(index), sliew_(sliew) {
    // Object names are 1-based: column 0 is cv1, and its frame is frm1.
    setObjectName(QStringLiteral("cv%1").arg(index + 1));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame keeps the size set here instead of following the viewport, so its height alone
    // sets the scroll range.
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The ring: the area around the viewport, painted in the accent colour.
    setViewportMargins(ck, ck, ck, ck);
    const QColor colour(accent);
    paintAccent(this, colour);
    paintAccent(viewport(), colour);

    frame_ = new QWidget;
    frame_->setObjectName(QStringLiteral("frm%1").arg(index + 1));
    paintAccent(frame_, colour);
    // The frame has zero height until finishPage(), so an empty column has nothing to scroll.
    frame_->resize(sliew_, 0);
    setWidget(frame_);  // the frame sits at the view's top-left corner
}

void WallColumn::clear() {
    const QList<WallCell*> cells = frame_->findChildren<WallCell*>(Qt::FindDirectChildrenOnly);
    // Only direct children of the frame are deleted, which are the cells that addCell() put there.
    // Their buttons go with them.
    qDeleteAll(cells);
    bottom_ = 0;
    frame_->resize(sliew_, 0);
    verticalScrollBar()->setValue(0);
}

void WallColumn::addCell(WallCell* cell) {
    cell->setParent(frame_);
    // Each cell goes at the current bottom: cells of 307, 200 and 150 pixels sit at 0, 307 and
    // 507, leaving bottom_ at 657.
    cell->move(0, bottom_);
    bottom_ += cell->height();
    // The connection goes away with the cell when clear() deletes it.
    connect(cell, &WallCell::wheelTurned, this, [this](int units, bool allColumns) {
        if (allColumns)
            emit scrollAllRequested(units);
        else
            scrollUnits(units);
    });
    // A child added to a parent that is already visible stays hidden until it is shown.
    cell->show();
}

void WallColumn::finishPage() {
    frame_->resize(sliew_, bottom_);
    verticalScrollBar()->setValue(0);
}

void WallColumn::scrollUnits(int units) {
    QScrollBar* bar = verticalScrollBar();
    // QScrollBar clamps setValue to its range, which keeps the view inside the frame at both ends.
    bar->setValue(bar->value() + units * scrollUnitPixels(viewport()->height()));
}

void WallColumn::scrollPages(int pages) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + pages * scrollPagePixels(viewport()->height()));
}

void WallColumn::wheelEvent(QWheelEvent* e) {
    // Ignoring the event stops QScrollArea's own wheel scrolling and lets the event pass on to the
    // parent.
    e->ignore();
}

}  // namespace glimora
