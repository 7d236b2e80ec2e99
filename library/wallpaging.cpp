#include "library/wallpaging.h"

#include <algorithm>
#include <cmath>

namespace glimora {

QList<int> pageok(AppState& st, int n) {
    st.y_ini = n;
    if (st.pics.isEmpty()) return {};
    if (n >= 0 && n < st.pics.size()) return st.pics.at(n);
    return st.pics.at(0);
}

int ps_down(int n, int L) {
    if (n > 0 && n <= L) return n - 1;
    return std::max(L - 1, 0);
}

int ps_up(int n, int L) {
    if (n >= 0 && n < L - 1) return n + 1;
    return 0;
}

QList<int> pageAsShown(AppState& st, QRandomGenerator& random) {
    const QList<int> page = pageok(st, st.y_ini);
    if (st.pics.isEmpty()) return page;
    const int n = st.y_ini;
    QList<int>& planned = (n >= 0 && n < st.pics.size()) ? st.pics[n] : st.pics[0];
    if (st.order == 1) {
        std::reverse(planned.begin(), planned.end());
    } else if (st.order == 2) {
        std::shuffle(planned.begin(), planned.end(), random);
    }
    return planned;
}

QString pageIndicator(int y_ini, int pages) {
    return QStringLiteral("【%1/%2】").arg(y_ini + 1).arg(pages);
}

int wheelUnits(int delta) {
    return static_cast<int>(std::trunc(-static_cast<double>(delta) / 80.0));
}

int scrollUnitPixels(int visible) {
    return std::max(1, visible / 10);
}

int scrollPagePixels(int visible) {
    return std::max(1, visible * 9 / 10);
}

CellSlot takeCellSlot(AppState& st) {
    const int lie = std::clamp(st.lie, 1, 5);
    CellSlot slot;
    slot.column = ((st.aa % lie) + lie) % lie;
    ++st.aa;
    return slot;
}

}  // namespace glimora
