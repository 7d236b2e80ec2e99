// nscr: any bytes either are refused or give a display with room for its columns that
// writes back and reads again unchanged.
#include "base/displayfile.h"

#include <cstdint>
#include <cstdlib>

using namespace glimora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<DisplayChoice> c = parseDisplay(bytes);
    if (!c) return 0;
    // Five columns of at least one pixel each, whatever the column count.
    if (c->pw_root / 5 < 1 || c->ph_root < 1 || c->nscr_show < 0) std::abort();
    const std::optional<DisplayChoice> again = parseDisplay(serializeDisplay(*c));
    if (!again || again->pw_root != c->pw_root || again->ph_root != c->ph_root || again->nscr_show != c->nscr_show ||
        again->show_x != c->show_x || again->show_y != c->show_y || again->monitors != c->monitors)
        std::abort();
    return 0;
}
