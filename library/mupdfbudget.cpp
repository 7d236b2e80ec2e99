#include "library/mupdfbudget.h"

#include <cstdlib>
#include <cstring>

namespace glimora::mupdfbudget {

namespace {

constexpr size_t kHeader = 16;  // keeps malloc's alignment

// Counts `bytes` more; false (and nothing counted) when they would pass the limit.
bool take(Budget* b, qint64 bytes) {
    if (bytes > b->limit) {
        b->exhausted.store(true);
        return false;
    }
    if (b->used.fetch_add(bytes) + bytes > b->limit) {
        b->used.fetch_sub(bytes);
        b->exhausted.store(true);
        return false;
    }
    return true;
}

}  // namespace

void* allocate(void* user, size_t size) {
    auto* b = static_cast<Budget*>(user);
    if (!take(b, qint64(qMin<size_t>(size, size_t(b->limit) + 1)))) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) {
        b->used.fetch_sub(qint64(size));
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
}

void release(void* user, void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<Budget*>(user)->used.fetch_sub(qint64(size));
    std::free(block);
}

void* reallocate(void* user, void* old, size_t size) {
    if (!old) return allocate(user, size);
    if (size == 0) {
        release(user, old);
        return nullptr;
    }
    auto* b = static_cast<Budget*>(user);
    // Never more than the whole budget: a size beyond it is refused before it is counted
    // (as a signed number it would read as a shrink) or added to (it would wrap round).
    if (size > size_t(b->limit)) {
        b->exhausted.store(true);
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(old) - kHeader;
    size_t was = 0;
    std::memcpy(&was, block, sizeof was);
    const qint64 more = qint64(size) - qint64(was);
    if (more > 0 && !take(b, more)) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (!grown) {
        if (more > 0) b->used.fetch_sub(more);
        return nullptr;
    }
    if (more < 0) b->used.fetch_add(more);
    std::memcpy(grown, &size, sizeof size);
    return grown + kHeader;
}

}  // namespace glimora::mupdfbudget
