// config.ini: any bytes either are refused or give settings in range that write back
// and read again unchanged.
#include "base/configfile.h"

#include <cstdint>
#include <cstdlib>

using namespace glimora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const Outcome<Settings> s = parseSettings(bytes);
    if (!s) return 0;
    const bool inRange = s->pics_len >= 0 && s->color >= 0 && s->color <= 4 && s->lie >= 1 && s->lie <= 5 &&
                         s->ck >= 0 && s->ck <= 3 && (s->pnum == 15 || s->pnum == 30 || s->pnum == 45) &&
                         s->order >= 0 && s->order <= 2;
    if (!inRange) std::abort();
    const Outcome<Settings> again = parseSettings(serializeSettings(*s));
    if (!again || *again != *s) std::abort();
    return 0;
}
