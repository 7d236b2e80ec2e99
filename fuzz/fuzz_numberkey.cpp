// The sort key of picture names. The input is a list of names, one a line: every key is
// well formed, the order it gives is a strict weak order, and sorting only permutes the
// names, in ascending key order, keeping the listing order of equal keys.
#include "library/imagelist.h"

#include <cstdint>
#include <cstdlib>

using namespace glimora;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // keeps the quadratic checks below quick
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList names = text.split(QLatin1Char('\n'));

    QList<std::optional<NumberKey>> keys;
    for (const QString& n : names) {
        const std::optional<NumberKey> k = numberKey(n);
        if (k) {
            check(!k->digits.isEmpty());
            for (QChar c : k->digits) check(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
            check(k->digits == QLatin1String("0") || k->digits[0] != QLatin1Char('0'));
            check(!(k->negative && k->digits == QLatin1String("0")));
            check(!(*k < *k));
        }
        keys << k;
    }
    const QList<std::optional<NumberKey>> some = keys.mid(0, 128);  // the pairs of a few
    for (const auto& a : some) {
        for (const auto& b : some) {
            if (!a || !b) continue;
            check(!(*a < *b && *b < *a));
            check((*a == *b) == (!(*a < *b) && !(*b < *a)));
        }
    }

    const QStringList sorted = sortByNumber(names);
    QStringList a = sorted, b = names;
    a.sort();
    b.sort();
    check(a == b);  // a permutation
    bool allKeyed = true;
    for (const auto& k : keys) allKeyed = allKeyed && k.has_value();
    if (!allKeyed) {
        check(sorted == names);  // one name without a number: nothing moves
        return 0;
    }
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        const NumberKey prev = *numberKey(sorted[i - 1]);
        const NumberKey next = *numberKey(sorted[i]);
        check(!(next < prev));
        if (prev == next) check(names.indexOf(sorted[i - 1]) <= names.lastIndexOf(sorted[i]));
    }
    return 0;
}
