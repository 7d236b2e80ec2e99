/*
 * Walks from a widget up through its parents to the nearest session window and returns that
 * window's session.
 */
#include "widgets/session.h"

#include <stdexcept>

namespace glimora {

Session& sessionOf(const QWidget* w) {
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (const auto* window = qobject_cast<const SessionWindow*>(p)) return window->session();
    }
    // Also reached when w is null, since the loop then never runs.
    throw std::logic_error("a widget outside the start window and the wall asked for the session");
}

}  // namespace glimora
