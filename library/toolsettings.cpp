#include "library/toolsettings.h"

#include "base/log.h"
#include "base/platform.h"
#include "library/pictureinternal.h"

#include <QByteArray>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <atomic>
#include <cassert>
#include <limits>
#include <mutex>

namespace glimora {

namespace {

std::atomic<bool> applied{false};

// libvips keeps, behind every picture read in sequence, a cache of lines three times its
// buffer height, which follows the tile height: 768 lines at the default of 128. A merged
// row reads all of its pictures at once, so there that cache alone came to half the
// canvas for photos 1500 high. At 16 the merge runs as fast with a third of that memory
// (8 costs time); thumbnails, decoded by libvips' thumbnail operation, do not notice.
constexpr int kTileHeight = 16;

// Through libvips' own option parser, the only public way to this setting.
void setTileHeight(int lines) {
    GOptionGroup* group = g_option_group_new("vips", "", "", nullptr, nullptr);
    vips_add_option_entries(group);
    GOptionContext* context = g_option_context_new(nullptr);
    g_option_context_set_main_group(context, group);  // the context owns the group
    QByteArray arg = "--vips-tile-height=" + QByteArray::number(lines);
    char name[] = "glimora";
    char* argv[] = {name, arg.data(), nullptr};
    int argc = 2;
    char** args = argv;
    if (!g_option_context_parse(context, &argc, &args, nullptr))
        qCWarning(lcGlimora) << "libvips refused its tile height";
    g_option_context_free(context);
}

}  // namespace

void applyToolSettings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The tile height is libvips' own setting: libvips is started first.
        requirePictureLibrary("applyToolSettings");
        setTileHeight(kTileHeight);
        // A merged row keeps every picture's file open while it is written.
        sys::raiseOpenFileLimit(std::numeric_limits<qint64>::max());
        applied.store(true, std::memory_order_release);
    });
}

void requireToolSettings(const char* caller) {
    if (applied.load(std::memory_order_acquire)) return;
    qCCritical(lcGlimora) << caller << "called before applyToolSettings()";
    assert(!"the tools' settings are made once at start-up, before any merge");
    qCWarning(lcGlimora) << "applying the tools' settings late, for" << caller;
    applyToolSettings();
}

}  // namespace glimora
