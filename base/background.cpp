#include "base/background.h"

#include "base/log.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>
#include <QWaitCondition>

#include <map>
#include <vector>

namespace glimora {

// The lanes' widths bound the work; the pool only has to hold them all at once, so that
// a job waiting for another lane never waits for a thread.
constexpr int kPoolThreads = 64;

struct Lane::State : std::enable_shared_from_this<Lane::State> {
    QString name;
    int width = 1;
    QThreadPool* pool = nullptr;  // null once the background is shut down
    mutable QMutex mutex;
    QWaitCondition idleNow;
    std::multimap<int, std::function<void()>, std::greater<int>> queue;  // equal keys keep their order
    int running = 0;

    // One runner takes jobs until none is left; a lane has at most `width` of them.
    void startRunnerLocked() {
        ++running;
        auto self = shared_from_this();
        pool->start(QRunnable::create([self] { self->drain(); }));
    }

    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                QMutexLocker lock(&mutex);
                if (queue.empty()) {
                    --running;
                    idleNow.wakeAll();
                    return;
                }
                job = std::move(queue.begin()->second);
                queue.erase(queue.begin());
            }
            const QByteArray what = name.toUtf8();
            guarded(what.constData(), job);
            job = nullptr;  // what the job holds goes before the lane counts as idle
        }
    }
};

struct Background::Shared {
    QThreadPool pool;
    QMutex mutex;
    bool shutDown = false;
    std::vector<std::weak_ptr<Lane::State>> lanes;
};

Background::Background() : shared_(std::make_shared<Shared>()) {
    shared_->pool.setMaxThreadCount(kPoolThreads);
}

Background::~Background() {
    shutdown();
}

void Background::shutdown() {
    std::vector<std::shared_ptr<Lane::State>> lanes;
    {
        QMutexLocker lock(&shared_->mutex);
        if (shared_->shutDown) return;
        shared_->shutDown = true;
        for (const auto& weak : shared_->lanes)
            if (auto lane = weak.lock()) lanes.push_back(std::move(lane));
        shared_->lanes.clear();
    }
    int dropped = 0;
    for (const auto& lane : lanes) {
        std::multimap<int, std::function<void()>, std::greater<int>> jobs;
        {
            QMutexLocker lock(&lane->mutex);
            lane->pool = nullptr;
            jobs.swap(lane->queue);
        }
        dropped += int(jobs.size());  // the jobs (and what they hold) go outside the lock
    }
    if (dropped > 0) qCInfo(lcGlimora) << "background work ended," << dropped << "jobs not started";
    shared_->pool.waitForDone();
}

bool Background::isShutDown() const {
    QMutexLocker lock(&shared_->mutex);
    return shared_->shutDown;
}

Lane::Lane(Background& background, const char* name, int width) : state_(std::make_shared<State>()) {
    state_->name = QString::fromUtf8(name);
    state_->width = qMax(1, width);
    Background::Shared& shared = *background.shared_;
    QMutexLocker lock(&shared.mutex);
    if (shared.shutDown) return;
    state_->pool = &shared.pool;
    // Lanes of objects already gone make room for new ones.
    std::erase_if(shared.lanes, [](const std::weak_ptr<State>& w) { return w.expired(); });
    shared.lanes.push_back(state_);
}

Lane::~Lane() {
    clear();
    wait();
}

bool Lane::post(std::function<void()> job, int priority) {
    QMutexLocker lock(&state_->mutex);
    if (!state_->pool) {
        lock.unlock();
        qCInfo(lcGlimora).noquote() << state_->name << "job dropped: background work has ended";
        return false;
    }
    state_->queue.emplace(priority, std::move(job));
    if (state_->running < state_->width) state_->startRunnerLocked();
    return true;
}

int Lane::clear() {
    std::multimap<int, std::function<void()>, std::greater<int>> dropped;
    {
        QMutexLocker lock(&state_->mutex);
        dropped.swap(state_->queue);
    }
    return int(dropped.size());  // the jobs (and what they hold) go outside the lock
}

void Lane::wait() {
    QMutexLocker lock(&state_->mutex);
    while (state_->running > 0 || !state_->queue.empty()) state_->idleNow.wait(&state_->mutex);
}

bool Lane::idle() const {
    QMutexLocker lock(&state_->mutex);
    return state_->running == 0 && state_->queue.empty();
}

int Lane::width() const {
    return state_->width;
}

}  // namespace glimora
