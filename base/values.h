// Values read from files, checked before they are used: numbers from JSON, UTF-8 cut
// to a byte budget. Pure; any thread.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace glimora {

// The longest start of UTF-8 bytes that fits in maxBytes without cutting a character.
QByteArray utf8Prefix(const QByteArray& bytes, qsizetype maxBytes);

// A whole number in [min, max] read as a double (from JSON), checked before it is
// converted: out-of-range values such as 1e300 and fractions give nothing.
std::optional<int> wholeNumber(double value, int min, int max);
// The same for 64-bit values (sizes, times): only doubles within ±2^53, where every whole
// number is exact, are taken.
std::optional<qint64> wholeNumber64(double value, qint64 min, qint64 max);

}  // namespace glimora
