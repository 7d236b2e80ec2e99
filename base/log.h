// The program's log category and the guard that keeps an exception from leaving a
// handler. Any thread.
#pragma once

#include <QLoggingCategory>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcGlimora)

namespace glimora {

// Runs a handler so that no exception leaves it (slots must not throw): a failure is
// logged and the window that ran it stays usable.
template <typename F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcGlimora) << what << "failed";
    }
}

}  // namespace glimora
