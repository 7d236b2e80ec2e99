// What both tabs of the tools window share: the white tab area, the save-folder row, the
// frame that takes the source (a click or a drop), the progress row, the busy state and
// the lock while a run works, the tab's messages, and the two ways a tab has work done on
// the window's lane: its tool run, with progress on its bar, and the small question a
// tab asks about its newest source (a page count, a folder listing). Each tab builds its
// own rows with these and keeps only what is its own. GUI thread only.
#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/background.h"
#include "base/log.h"
#include "tools/toolswindow.h"

class QButtonGroup;
class QPushButton;
class QToolButton;

namespace glimora {

class DropFrame;

class ToolPage : public QWidget {
    Q_OBJECT
public:
    // The save folder on this tab's buttons; "打开" only for a chosen folder.
    void showSaveFolder(const QString& folder, bool chosen);
    // A new save folder was chosen.
    virtual void saveFolderChanged() = 0;

    // This tab's part of the busy state, around a dialog or a run: its busy controls and
    // start buttons off, drops refused; star_bt turns the busy controls on again, takes
    // drops and leaves the start buttons to the tab (busyEnded).
    void stop_bt();
    void star_bt();
    // During a run: the options, the save-folder buttons and what else could change the
    // run's input are off.
    void lockForRun(bool on);

    // The answer of the tab's question still to come is no longer wanted (the window is
    // going, or the tab's source changed without a new question): a question not yet
    // started is skipped, an answer arriving is dropped.
    void dropPendingQuestion() { newest_->dropAll(); }

protected:
    // `name`: the tab's object name; `title`: the title of its messages.
    ToolPage(ToolsWindow* tools, const QString& name, const QString& title);

    // Called last by star_bt: the tab's rule for its start buttons, if it applies one then.
    virtual void busyEnded() {}

    // ---- Building the rows ------------------------------------------------------------

    // The row "保存目录" at the top: the folder button (a click chooses another folder,
    // ok_pic) and "打开" beside it (open_pdf_dir), under the tab's names.
    void buildSaveRow(const QString& folderName, const QString& openName);
    // A row of option buttons at `at`, the first checked, `widths` wide, 24 high; locked
    // during a run.
    QButtonGroup* optionRow(QPoint at, const QStringList& texts, const QString& name, const QList<int>& widths);
    // The blue frame at `at` holding `open` (`size`): a click on `open` runs `choose`, the
    // paths dropped on the frame go to `dropped`. Part of the busy state.
    void buildSourceFrame(QPoint at, QToolButton* open, QSize size, const QString& frameName, const char* chooseName,
                          std::function<void()> choose, const char* dropName,
                          std::function<void(const QStringList&)> dropped);
    // The progress row on a ground of `fill`, and the grey line under it.
    void buildBarRow(const QString& barName, const QString& fill);
    // The tab's "取消": closes the window (pdfcancel). Part of the busy state.
    void setCancelButton(QPushButton* cancel);
    // Further controls of the busy state: `back` are on again when it ends, `start`
    // buttons are left to the tab.
    void addBusyControls(const QList<QWidget*>& back, const QList<QWidget*>& start = {});
    // Further controls locked during a run.
    void addRunLocked(QWidget* w) { runLocked_ << w; }

    // ---- Using the window -------------------------------------------------------------

    // Neither a dialog of the window nor a run holds it.
    bool windowFree() const { return !tools_->dialogOpen() && !tools_->running(); }
    // Asks through a dialog of the window, with the busy state on around it: the answer,
    // or empty when the window was held, the user gave none, or the window is gone.
    QString askUnderDialog(const std::function<QString()>& ask);
    // A message of this tab, under its title.
    void tell(const QString& text);
    QProgressBar* bar() const { return bar_; }
    QPushButton* saveFolderButton() const { return saveFolder_; }
    // A failed run leaves the bar still and empty, never in the moving "busy" state.
    void stillBar();

    // Runs work() on the window's lane for the newest question of this tab only; landed()
    // gets its answer on the window thread. A newer question (or dropPendingQuestion)
    // skips it if it has not started, and drops its answer. False, and nothing asked,
    // once the background work has ended.
    template <typename Work, typename Landed>
    bool askNewest(Work work, Landed landed) {
        using Answer = std::invoke_result_t<Work>;
        const quint64 ticket = newest_->take();
        const QPointer<QObject> guard(this);
        return tools_->runs().post([guard, newest = newest_, ticket, work, landed] {
            if (!newest->isCurrent(ticket)) return;  // asked again since: not worth starting
            Answer answer = work();
            deliver(guard, [newest, ticket, landed, answer = std::move(answer)] {
                if (newest->isCurrent(ticket)) landed(answer);
            });
        });
    }

    // Runs the tab's tool on the window's lane with copies of its input only; progress
    // reaches the bar and the result the tab, both by queued signals.
    // Work: Result(const std::function<void(int done, int total)>& progress); it must not
    // throw (the requests of library/toolrequests.h do not). done(result) runs on the
    // window thread after the window has left its running state. `stop`, when given, ends
    // the run early (see ToolsWindow::startRun). A run dropped before it started (the
    // background work ended) leaves the running state without calling done.
    template <typename Result, typename Work>
    void runTool(Work work, std::function<void(const Result&)> done, std::function<void()> stop = {}) {
        stillBar();
        auto promise = std::make_shared<QPromise<Result>>();
        promise->start();
        auto* watcher = new QFutureWatcher<Result>(this);
        connect(watcher, &QFutureWatcherBase::progressRangeChanged, bar_, &QProgressBar::setRange);
        connect(watcher, &QFutureWatcherBase::progressValueChanged, bar_, &QProgressBar::setValue);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done = std::move(done)] {
            const QFuture<Result> future = watcher->future();
            watcher->deleteLater();
            tools_->finishRun();
            if (future.resultCount() == 0) {
                qCWarning(lcGlimora) << objectName() << "run dropped before it started: background work has ended";
                return;
            }
            const Result r = future.result();
            guarded("tool finished", [&] { done(r); });
        });
        watcher->setFuture(promise->future());
        tools_->startRun(std::move(stop));
        // Dropped unrun, the job takes the promise with it: the future ends without a result.
        tools_->runs().post([promise, work] {
            int lastTotal = -1;
            const std::function<void(int, int)> progress = [&promise, &lastTotal](int step, int total) {
                const int top = qMax(1, total);
                if (top != lastTotal) {
                    promise->setProgressRange(0, top);
                    lastTotal = top;
                }
                promise->setProgressValue(qBound(0, step, top));
            };
            promise->addResult(work(progress));
            promise->finish();
        });
    }

    ToolsWindow* tools_;

private:
    QString title_;
    std::shared_ptr<Newest> newest_ = std::make_shared<Newest>();  // the tab's question
    QPushButton* saveFolder_ = nullptr;    // pdf_saveml1 / cimg02_c1
    QPushButton* openFolder_ = nullptr;    // pdf_saveml2 / cimg02_c2
    DropFrame* drop_ = nullptr;            // pdf_drop / cimg07_drop
    QProgressBar* bar_ = nullptr;          // show_bar / cimg08_bar
    QList<QWidget*> busyBack_;             // off while busy, on again after
    QList<QWidget*> busyStart_;            // off while busy, then the tab's start rule
    QList<QButtonGroup*> options_;         // locked during a run
    QList<QWidget*> runLocked_;            // locked during a run as well
};

}  // namespace glimora
