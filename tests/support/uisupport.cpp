/*
 * Keeps one Cycle for the whole test process, made on first use and destroyed by a Qt post
 * routine, and reaches its session and windows through it. ScriptedDialogs answers the dialog seam
 * from queues the test fills and logs what was shown. WorkerGate blocks one thumbnail job on a
 * condition variable that the test thread opens.
 */
#include "support/uisupport.h"

#include "app/cycle.h"
#include "browser/wall.h"
#include "start/startwindow.h"

#include "library/thumbcache.h"
#include "viewer/viewers.h"
#include "widgets/kit.h"

#include <QTest>

#include <condition_variable>
#include <mutex>

namespace glimora::test {

namespace {
std::unique_ptr<Cycle>& theCycle() {
    static std::unique_ptr<Cycle> c;
    return c;
}
}  // namespace

Cycle& cycle() {
    if (!theCycle()) {
        theCycle() = std::make_unique<Cycle>();
        // Gone before the application object, as main's.
        static const bool once = [] {
            // The static initializer runs once per process, so the post routine is registered
            // once. qAddPostRoutine runs it while the application object is being destroyed.
            qAddPostRoutine([] { theCycle().reset(); });
            return true;
        }();
        Q_UNUSED(once);
    }
    return *theCycle();
}

Session& session() {
    return cycle().session();
}

StartWindow* startOf() {
    return qobject_cast<StartWindow*>(cycle().startWindow());
}

Wall* wallOf() {
    return qobject_cast<Wall*>(cycle().wallWindow());
}

void resetCycle() {
    // The values only: windows and fixtures built on the session keep it.
    Session& s = session();
    s.conf = ConfigFile{};
    s.browsing = Browsing{};
    s.display = DisplayChoice{};
    s.hello_wz_X = s.hello_wz_y = 0;
    s.fx = 0;
}

QString ScriptedDialogs::chooseFolder(QWidget*, const QString&) {
    return folders.isEmpty() ? QString() : folders.takeFirst();
}

QString ScriptedDialogs::chooseFile(QWidget*, const QString&, const QString&) {
    return files.isEmpty() ? QString() : files.takeFirst();
}

// Hands back the whole files queue at once and empties it, where chooseFile takes one entry.
QStringList ScriptedDialogs::chooseFiles(QWidget*, const QString&, const QString&) {
    QStringList out = files;
    files.clear();
    return out;
}

void ScriptedDialogs::info(QWidget*, const QString& title, const QString& text) {
    infos << title + QLatin1Char('|') + text;
}

// The question is logged before the answer is taken, so it is recorded even when the queue is
// empty and false comes back.
bool ScriptedDialogs::ask(QWidget*, const QString& title, const QString& text) {
    questions << title + QLatin1Char('|') + text;
    return answers.isEmpty() ? false : answers.takeFirst();
}

ScriptedDialogs* installScriptedDialogs() {
    auto d = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* raw = d.get();
    setDialogs(std::move(d));
    return raw;
}

struct WorkerGate::Shared {
    int page = -1;
    mutable std::mutex mutex;
    std::condition_variable opened;
    bool taken = false;  // the one worker it holds has arrived
    bool waiting = false;
    bool released = false;
};

WorkerGate::WorkerGate(int page) : s_(std::make_shared<Shared>()) {
    s_->page = page;
    // The lambda keeps its own copy of the shared state, so a blocked worker still holds it. Only
    // a job for the gate's page blocks, and only while none has been taken and release() has not
    // run; every later job returns at once.
    session().thumbs.setWorkerHook([s = s_](int jobPage, int) {
        std::unique_lock lock(s->mutex);
        if (jobPage != s->page || s->taken || s->released) return;
        s->taken = true;
        s->waiting = true;
        // The predicate wait rechecks released, so a notify racing with the arrival or a spurious
        // wake-up neither strands the worker nor lets it through early.
        s->opened.wait(lock, [&s] { return s->released; });
        s->waiting = false;
    });
}

// Releasing first wakes a worker still waiting in the hook before the hook is replaced by an empty
// one.
WorkerGate::~WorkerGate() {
    release();
    session().thumbs.setWorkerHook({});
}

bool WorkerGate::holding() const {
    std::lock_guard lock(s_->mutex);
    return s_->waiting;
}

bool WorkerGate::passed() const {
    std::lock_guard lock(s_->mutex);
    return s_->taken && !s_->waiting;
}

void WorkerGate::release() {
    {
        std::lock_guard lock(s_->mutex);
        s_->released = true;
    }
    s_->opened.notify_all();
}

void flushDeletes() {
    // A bare processEvents outside an event loop does not run deleteLater's deletions, so
    // DeferredDelete events are sent explicitly first. processEvents then handles what the
    // destructors posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QString labelText(const QLabel* label) {
    if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) return elided->fullText();
    return label ? label->text() : QString();
}

bool viewerSettledOpen() {
    if (!QTest::qWaitFor([] { return !viewer::pending(); }, 60000)) return false;
    return viewer::current() != nullptr;
}

}  // namespace glimora::test
