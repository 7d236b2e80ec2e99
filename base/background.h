// Background work for a whole run: one thread pool, owned and shut down by whoever runs
// the program (the window cycle, the command line, a test), and lanes on it. Every
// worker of the program is a lane; nothing keeps a pool or a thread of its own.
//
// A lane runs its jobs by priority, then in the order given, at most `width` at a time
// (width 1: one after another). Work where only the newest request counts takes a
// ticket from a Newest, the one rule for dropping stale work: a job or a result whose
// ticket is no longer the newest is dropped. Results reach windows by deliver(), a
// queued call on the receiver's thread.
//
// Any thread may post to a lane, clear it or take a ticket. The Background is made and
// ended on one thread and must outlive its lanes; a lane must never wait for itself.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

class QThreadPool;

namespace glimora {

class Background {
public:
    Background();
    ~Background();  // shutdown()
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Every lane stops taking jobs and drops those still waiting; the jobs under way
    // run to their end and are waited for. Lanes made afterwards take nothing.
    void shutdown();
    bool isShutDown() const;

    struct Shared;  // what the lanes share with their background

private:
    friend class Lane;
    std::shared_ptr<Shared> shared_;
};

class Lane {
public:
    // `name` is the lane's name in the log.
    Lane(Background& background, const char* name, int width = 1);
    ~Lane();  // drops the jobs still waiting, waits for those under way
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Queues a job (higher priorities first). False, and the job dropped, once the
    // background is shut down. A job that throws is logged; the lane goes on.
    bool post(std::function<void()> job, int priority = 0);

    // Queues f() and gives its value through a future; a job dropped before it ran
    // (clear, shutdown) leaves the future cancelled without a result.
    template <typename F>
    auto run(F f) -> QFuture<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, f = std::move(f)]() mutable {
            if constexpr (std::is_void_v<R>) {
                f();
            } else {
                promise->addResult(f());
            }
            promise->finish();
        });
        return future;
    }

    // Drops the jobs not yet started; returns how many.
    int clear();
    // Waits until the lane has nothing waiting and nothing under way, jobs posted
    // meanwhile included. Never from one of its own jobs.
    void wait();
    bool idle() const;
    int width() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Newest wins: each request takes a ticket, and every earlier ticket is stale from then
// on. Workers look before they start and before their result lands; a stale job does
// nothing more.
class Newest {
public:
    quint64 take() { return ++ticket_; }
    // Makes every ticket taken so far stale, without a new request.
    void dropAll() { ++ticket_; }
    bool isCurrent(quint64 ticket) const { return ticket == ticket_.load(); }
    quint64 current() const { return ticket_.load(); }

private:
    std::atomic<quint64> ticket_{0};
};

// Runs `done` on the window thread (the application object's) by a queued call, unless
// `receiver` is gone by then. Take the guard where the work is posted, on the receiver's
// thread; any thread may then deliver, also after the receiver is gone.
template <typename F>
void deliver(const QPointer<QObject>& receiver, F done) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, done = std::move(done)]() mutable {
            if (receiver) done();
        },
        Qt::QueuedConnection);
}

}  // namespace glimora
