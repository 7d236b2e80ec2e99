// The background work every worker of the program runs on: lanes that keep their order
// and their width, drop what waits when cleared or shut down, survive a throwing job, and
// the newest-wins tickets.
#include "base/background.h"

#include "support/coreapp.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace glimora;

namespace {

// Registers the core application before any test runs; the deliver test below needs it to turn an
// event loop with processEvents.
[[maybe_unused]] auto* const kApp = test::useCoreApplication();

// A job that blocks its lane until let go, so that what is queued behind it stays queued.
struct Gate {
    // Released once the job has started, so the test knows the lane's thread is taken before it
    // posts anything else.
    QSemaphore entered;
    // The job blocks here until the test releases it; without that release the lane stays busy and
    // a later wait() never returns.
    QSemaphore open;
    std::function<void()> job() {
        return [this] {
            entered.release();
            open.acquire();
        };
    }
};

TEST(Background, ASerialLaneRunsItsJobsOneAfterAnotherInPriorityThenPostingOrder) {
    Background background;
    Lane lane(background, "test", 1);
    Gate gate;
    lane.post(gate.job());
    gate.entered.acquire();  // the lane is busy: everything below waits in its queue

    QMutex m;
    QList<QString> order;
    auto note = [&](QString what) {
        return [&, what] {
            QMutexLocker lock(&m);
            order << what;
        };
    };
    // The posts given no priority sort below priority 5 and keep their posting order among
    // themselves.
    lane.post(note("a0"));
    lane.post(note("b5"), 5);
    lane.post(note("c0"));
    lane.post(note("d5"), 5);
    lane.post(note("e9"), 9);
    gate.open.release();
    lane.wait();
    // Worked order: e9 (priority 9) runs first, then b5 and d5 (both priority 5) in posting order,
    // then a0 and c0 in posting order.
    EXPECT_EQ(order, (QList<QString>{"e9", "b5", "d5", "a0", "c0"}));
    EXPECT_TRUE(lane.idle());
}

TEST(Background, ALaneNeverRunsMoreJobsAtOnceThanItsWidth) {
    Background background;
    for (int width : {1, 2, 3}) {
        Lane lane(background, "test", width);
        std::atomic<int> now{0}, most{0};
        for (int i = 0; i < 12; ++i) {
            lane.post([&] {
                const int n = ++now;
                int seen = most.load();
                // On failure, compare_exchange_weak reloads seen, so the loop ends once most is at
                // least n; most ends as the largest number of jobs seen running together.
                while (n > seen && !most.compare_exchange_weak(seen, n)) {
                }
                // The sleep keeps jobs overlapping, so a lane that ran more than its width at once
                // would raise most above width.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --now;
            });
        }
        lane.wait();
        EXPECT_LE(most.load(), width) << "width " << width;
        EXPECT_GE(most.load(), 1);
    }
}

TEST(Background, TwoLanesRunSideBySide) {
    // A job of one lane waiting for a job of another never waits for a thread.
    Background background;
    Lane first(background, "first"), second(background, "second");
    QSemaphore fromSecond;
    std::atomic<bool> done{false};
    // This job blocks until second's job releases the semaphore, so the test finishes only if
    // second's job gets a thread while this one waits.
    first.post([&] {
        fromSecond.acquire();
        done = true;
    });
    second.post([&] { fromSecond.release(); });
    first.wait();
    EXPECT_TRUE(done);
}

TEST(Background, ClearDropsWhatWaitsButNotWhatRuns) {
    Background background;
    Lane lane(background, "test");
    Gate gate;
    std::atomic<int> ran{0};
    lane.post(gate.job());
    gate.entered.acquire();
    for (int i = 0; i < 4; ++i) lane.post([&] { ++ran; });
    auto future = lane.run([] { return 7; });
    // Four posted jobs and one run() are waiting, so clear returns 5; the running gate job is not
    // counted.
    EXPECT_EQ(lane.clear(), 5);
    gate.open.release();
    lane.wait();
    EXPECT_EQ(ran.load(), 0);
    // A run() dropped by clear leaves its future canceled and with no result.
    EXPECT_TRUE(future.isCanceled());
    EXPECT_EQ(future.resultCount(), 0);
}

TEST(Background, RunGivesTheJobsValue) {
    Background background;
    Lane lane(background, "test");
    QFuture<QString> f = lane.run([] { return QStringLiteral("值"); });
    f.waitForFinished();
    ASSERT_EQ(f.resultCount(), 1);
    EXPECT_EQ(f.result(), QStringLiteral("值"));
}

TEST(Background, AThrowingJobIsLoggedAndTheLaneGoesOn) {
    Background background;
    Lane lane(background, "test");
    std::atomic<bool> after{false};
    // The exception must not stop the lane: the job posted after it still runs.
    lane.post([] { throw std::runtime_error("broken"); });
    lane.post([&] { after = true; });
    lane.wait();
    EXPECT_TRUE(after);
}

TEST(Background, ShutdownWaitsForWhatRunsDropsWhatWaitsAndRefusesMore) {
    Background background;
    Lane lane(background, "test");
    Gate gate;
    std::atomic<bool> finished{false};
    std::atomic<int> waitingRan{0};
    lane.post([&] {
        gate.entered.release();
        gate.open.acquire();
        finished = true;
    });
    gate.entered.acquire();
    lane.post([&] { ++waitingRan; });
    // The gate is released from another thread after 20 ms, because shutdown() blocks this thread
    // until the running job ends.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open.release();
    });
    background.shutdown();
    opener.join();
    EXPECT_TRUE(finished) << "shutdown returned before the running job ended";
    EXPECT_EQ(waitingRan.load(), 0);
    EXPECT_TRUE(background.isShutDown());
    // After shutdown, post returns false, both on a lane that existed before and on one built
    // afterwards.
    EXPECT_FALSE(lane.post([&] { ++waitingRan; }));
    Lane late(background, "late");
    EXPECT_FALSE(late.post([&] { ++waitingRan; }));
    // Both waits return at once, since neither lane accepted a job.
    lane.wait();
    late.wait();
    EXPECT_EQ(waitingRan.load(), 0);
}

TEST(Background, ALaneGoneBeforeItsBackgroundWaitsForItsRunningJobAndDropsTheRest) {
    Background background;
    std::atomic<bool> finished{false};
    std::atomic<int> waitingRan{0};
    QSemaphore entered;
    {
        // The lane is destroyed at the closing brace. Acquiring entered first makes sure its first
        // job is already running, so the destructor has to wait for it, while the second job is
        // still queued and gets dropped.
        Lane lane(background, "test");
        lane.post([&] {
            entered.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
        lane.post([&] { ++waitingRan; });
        entered.acquire();
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(waitingRan.load(), 0);
}

TEST(Background, OnlyTheNewestTicketIsCurrent) {
    // Each take() hands out a new ticket, and only the last one taken is current; dropAll() leaves
    // no ticket current.
    Newest newest;
    const quint64 first = newest.take();
    EXPECT_TRUE(newest.isCurrent(first));
    const quint64 second = newest.take();
    EXPECT_FALSE(newest.isCurrent(first));
    EXPECT_TRUE(newest.isCurrent(second));
    newest.dropAll();
    EXPECT_FALSE(newest.isCurrent(second));
}

TEST(Background, DeliverRunsOnTheWindowThreadAndNotAfterTheReceiverIsGone) {
    Background background;
    Lane lane(background, "test");
    QObject holder;
    auto* receiver = new QObject(&holder);
    const QPointer<QObject> guard(receiver);
    std::atomic<Qt::HANDLE> ranOn{nullptr};
    std::atomic<int> calls{0};
    // guard is captured by value, so the worker's job holds its own QPointer to the receiver.
    lane.post([&, guard] {
        deliver(guard, [&] {
            ranOn = QThread::currentThreadId();
            ++calls;
        });
    });
    lane.wait();
    ASSERT_TRUE(test::waitFor([&] { return calls.load() == 1; }));
    // The same thread id as the test's shows that deliver moved the call off the lane's worker
    // thread.
    EXPECT_EQ(ranOn.load(), QThread::currentThreadId());

    lane.post([&, guard] { deliver(guard, [&] { ++calls; }); });
    lane.wait();
    delete receiver;  // before the loop turns: the queued call finds it gone
    QCoreApplication::processEvents();
    // The queued call found the receiver deleted and did not run, so calls stays at 1.
    EXPECT_EQ(calls.load(), 1);

    lane.post([&, guard] { deliver(guard, [&] { ++calls; }); });  // gone before it is even delivered
    lane.wait();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
