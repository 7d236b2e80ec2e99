// The one way both tabs run their tool: the work on the tools window's worker with
// copies of its input only, progress to the tab's bar and the result back to the tab,
// both by queued signals; the bar is still again after a failure. GUI thread only.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QProgressBar>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

#include "base/log.h"
#include "tools/toolswindow.h"

namespace glimora {

// Work: Result(const std::function<void(int done, int total)>& progress), run on the
// worker; it must not throw (the requests of library/toolrequests.h do not). done(result)
// runs on the GUI thread in `receiver`'s context, after the window has left its running
// state. `stop`, when given, ends the work early (see ToolsWindow::startRun).
template <typename Result, typename Work>
void runTool(ToolsWindow* tools, QObject* receiver, QProgressBar* bar, Work work,
             std::function<void(const Result&)> done, std::function<void()> stop = {}) {
    bar->setRange(0, 1);
    bar->setValue(0);
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::progressRangeChanged, bar, &QProgressBar::setRange);
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, bar, &QProgressBar::setValue);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [tools, watcher, done = std::move(done)] {
        Result r;
        if (watcher->future().resultCount() > 0) r = watcher->result();
        watcher->deleteLater();
        tools->finishRun();
        guarded("tool finished", [&] { done(r); });
    });
    const QFuture<Result> future = QtConcurrent::run(tools->workers(), [work](QPromise<Result>& promise) {
        int lastTotal = -1;
        const std::function<void(int, int)> progress = [&promise, &lastTotal](int step, int total) {
            const int top = qMax(1, total);
            if (top != lastTotal) {
                promise.setProgressRange(0, top);
                lastTotal = top;
            }
            promise.setProgressValue(qBound(0, step, top));
        };
        promise.addResult(work(progress));
    });
    tools->startRun(QFuture<void>(future), std::move(stop));
    watcher->setFuture(future);
}

// A failed run leaves its bar still and empty, never in the moving "busy" state.
inline void stillBar(QProgressBar* bar) {
    bar->setRange(0, 1);
    bar->setValue(0);
}

}  // namespace glimora
