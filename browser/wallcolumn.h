// One column of the wall: a scroll area with a ring of the border width in the accent
// colour, holding the frame into which the cells are stacked. It scrolls only when told
// (keys and the cells' wheel bindings), never by itself. GUI thread only.
#pragma once

#include <QScrollArea>

class QWheelEvent;

namespace glimora {

class WallCell;

class WallColumn : public QScrollArea {
    Q_OBJECT
public:
    // Column `index` (0-based) of width `sliew` plus the ring `ck` on each side.
    WallColumn(int index, int sliew, int ck, const QString& accent, QWidget* parent);

    int index() const { return index_; }
    QWidget* frame() const { return frame_; }

    // Removes every cell; the scroll region becomes empty and the view goes to the top.
    void clear();
    // Stacks the cell below the cells already there.
    void addCell(WallCell* cell);
    // Sets the scroll region to exactly the stacked cells; the view stays at the top.
    void finishPage();

    // Scrolls by units (a tenth of the visible height) or pages (nine tenths); positive
    // goes down. The view stays inside the scroll region.
    void scrollUnits(int units);
    void scrollPages(int pages);

    int stackedHeight() const { return bottom_; }

signals:
    // A cell's wheel binding asks for every column to scroll.
    void scrollAllRequested(int units);

protected:
    void wheelEvent(QWheelEvent* e) override;  // the empty part of a column does not scroll

private:
    int index_;
    int sliew_;  // column width
    int bottom_ = 0;
    QWidget* frame_;
};

}  // namespace glimora
