/*
 * Page and column arithmetic for the wall, as free functions over a Browsing plan. pageok records
 * the current page in y_ini, ps_down and ps_up wrap at the ends, and pageAsShown reorders the
 * current page's list inside the plan itself, so a second reversal restores the planned order.
 */
#include "library/wallpaging.h"

#include <algorithm>
#include <cmath>

namespace glimora {

QList<int> pageok(Browsing& b, int n) {
    b.y_ini = n;
    if (b.pics.isEmpty()) return {};
    if (n >= 0 && n < b.pics.size()) return b.pics.at(n);
    return b.pics.at(0);
}

int ps_down(int n, int L) {
    if (n > 0 && n <= L) return n - 1;
    return std::max(L - 1, 0);
}

int ps_up(int n, int L) {
    if (n >= 0 && n < L - 1) return n + 1;
    return 0;
}

QList<int> pageAsShown(Browsing& b, int order, QRandomGenerator& random) {
    const QList<int> page = pageok(b, b.y_ini);
    if (b.pics.isEmpty()) return page;
    const int n = b.y_ini;
    QList<int>& planned = (n >= 0 && n < b.pics.size()) ? b.pics[n] : b.pics[0];
    if (order == 1) {
        std::reverse(planned.begin(), planned.end());
    } else if (order == 2) {
        std::shuffle(planned.begin(), planned.end(), random);
    }
    return planned;
}

QString pageIndicator(int y_ini, int pages) {
    return QStringLiteral("【%1/%2】").arg(y_ini + 1).arg(pages);
}

int wheelUnits(int delta) {
    // Example: 120 gives -1.5, truncated to -1; 79 gives 0.
    return static_cast<int>(std::trunc(-static_cast<double>(delta) / 80.0));
}

int scrollUnitPixels(int visible) {
    return std::max(1, visible / 10);
}

int scrollPagePixels(int visible) {
    return std::max(1, visible * 9 / 10);
}

CellSlot takeCellSlot(int& aa, int lie) {
    lie = std::clamp(lie, 1, 5);
    CellSlot slot;
    // The double modulo keeps the column in range for negative aa: aa -1 with lie 3 gives column
    // 2.
    slot.column = ((aa % lie) + lie) % lie;
    ++aa;
    return slot;
}

int columnWidth(int pw_root, int lie) {
    return pw_root / std::clamp(lie, 1, 5);
}

}  // namespace glimora
