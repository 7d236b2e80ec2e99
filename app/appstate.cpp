/*
 * Gives one shared AppState built on first use, and accent colours by index, with any unknown
 * index falling back to the first.
 */
#include "app/appstate.h"

namespace glimora {

AppState& state() {
    static AppState s;
    return s;
}

QString accentColour(int color) {
    static const char* const colours[] = {"#9A9C9D", "#00E6E4", "#FB4F93", "#00C896", "#88DD3B"};
    if (color < 0 || color > 4) color = 0;
    return QString::fromLatin1(colours[color]);
}

}  // namespace glimora
