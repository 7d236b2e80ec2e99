// The wall's arithmetic without widgets: which page is current and which comes before or
// after it, the order a page is shown in, which column a cell goes to, and how far the
// wheel and the scrolling keys move a column. Pure, or working on the values handed in.
#pragma once

#include "library/browsing.h"

#include <QList>
#include <QRandomGenerator>

namespace glimora {

// Makes page n current (y_ini = n) and returns its indices: page n of the plan when it
// exists, otherwise page 0 (y_ini stays n all the same). An empty plan gives an empty list.
QList<int> pageok(Browsing& b, int n);

// Previous page of n in a plan of L pages: n - 1 when 0 < n <= L, otherwise L - 1.
int ps_down(int n, int L);
// Next page of n: n + 1 when 0 <= n < L - 1, otherwise 0.
int ps_up(int n, int L);

// The current page's indices in the order they are shown, by `order`: 0 as planned,
// 1 the plan's own list reversed in place, 2 the plan's own list shuffled in place with
// `random`. Makes y_ini current through pageok.
QList<int> pageAsShown(Browsing& b, int order, QRandomGenerator& random);

// "【3/12】" for page index 2 of 12.
QString pageIndicator(int y_ini, int pages);

// Wheel delta to scroll units, int(-delta / 80) truncated toward zero: positive scrolls
// down, negative up (+120, one notch away from the user, gives -1: one unit up).
int wheelUnits(int delta);

// Scroll distances in pixels for a column whose visible height is `visible`: one unit is
// a tenth of it, one page nine tenths. Never 0 for a visible column.
int scrollUnitPixels(int visible);
int scrollPagePixels(int visible);

// Where the next cell goes: column aa mod lie (0-based), below that column's cells.
// Advances aa.
struct CellSlot {
    int column = 0;
};
CellSlot takeCellSlot(int& aa, int lie);

// The column width sliew: the display's width shared by the columns (lie taken as 1 to 5).
int columnWidth(int pw_root, int lie);

}  // namespace glimora
