#include "base/values.h"

namespace glimora {

QByteArray utf8Prefix(const QByteArray& bytes, qsizetype maxBytes) {
    if (bytes.size() <= maxBytes) return bytes;
    if (maxBytes <= 0) return {};
    qsizetype cut = maxBytes;
    // Back to the first byte of the character that would be cut.
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80) --cut;
    return bytes.left(cut);
}

std::optional<int> wholeNumber(double value, int min, int max) {
    // Comparisons first: a conversion of an out-of-range double is undefined.
    if (!(value >= double(min) && value <= double(max))) return std::nullopt;
    const int i = static_cast<int>(value);
    if (double(i) != value) return std::nullopt;
    return i;
}

std::optional<qint64> wholeNumber64(double value, qint64 min, qint64 max) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (!(value >= -kExact && value <= kExact)) return std::nullopt;
    const qint64 i = static_cast<qint64>(value);
    if (double(i) != value || i < min || i > max) return std::nullopt;
    return i;
}

}  // namespace glimora
