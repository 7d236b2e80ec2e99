/*
 * Provides the one shared state object, a reset to start-up values, and the colour-index lookup.
 */
#include "base/appstate.h"

namespace glimora {

AppState& state() {
    static AppState s;
    return s;
}

void AppState::reset() {
    // Only the Settings base is assigned, since the const members make AppState itself
    // unassignable. This restores all fifteen config defaults.
    static_cast<Settings&>(*this) = Settings{};
    n_pics_dict.clear();
    tz_pic.clear();
    pics.clear();
    y_ini = y_pic = clear_pic = 0;
    config_unreadable = false;
    bgcolor = bg1;
    sliew = pw_root = ph_root = show_x = show_y = nscr_show = 0;
    tips_s = hello_wz_X = hello_wz_y = fx = aa = 0;
    pic_del.clear();
    hvar.clear();
    hvar_pics.clear();
}

QString accentColour(int color) {
    static const char* const colours[] = {"#9A9C9D", "#00E6E4", "#FB4F93", "#00C896", "#88DD3B"};
    if (color < 0 || color > 4) color = 0;
    return QString::fromLatin1(colours[color]);
}

}  // namespace glimora
