// plist: any bytes either are refused or give pages of indices that write back and read
// again unchanged.
#include "library/imagelist.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace glimora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<PagePlan> plan = parsePlist(bytes);
    if (!plan) return 0;
    QJsonArray pages;
    for (const QList<int>& page : *plan) {
        if (page.isEmpty()) std::abort();
        QJsonArray a;
        for (int i : page) {
            if (i < 0) std::abort();
            a.append(i);
        }
        pages.append(a);
    }
    if (parsePlist(QJsonDocument(pages).toJson(QJsonDocument::Compact)) != plan) std::abort();
    return 0;
}
