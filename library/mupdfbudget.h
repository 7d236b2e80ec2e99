// MuPDF's memory budget in the document helper: every allocation MuPDF makes for a
// document goes through these three functions (its fz_alloc_context), which count the
// bytes held and refuse the one allocation that would take them past the limit. A
// refusal is remembered, so that the helper can tell the user why a step failed.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>

#include "library/mupdfdocument.h"

namespace glimora::mupdfbudget {

struct Budget {
    std::atomic<qint64> used{0};  // bytes MuPDF holds, as it asked for them
    qint64 limit = kDocumentMemoryBudget;
    std::atomic<bool> exhausted{false};  // an allocation was refused
};

// malloc, realloc and free for MuPDF; `budget` is the Budget. Each block carries its
// size in front, so that frees and reallocations are counted. A refused allocation or
// growth returns null and leaves the count (and a block being grown) as it was.
void* allocate(void* budget, size_t size);
void* reallocate(void* budget, void* old, size_t size);
void release(void* budget, void* p);

}  // namespace glimora::mupdfbudget
