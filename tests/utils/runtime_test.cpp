/*
 * Exercises the thread pool and what is built around it: tasks, cancellation tokens, semaphores,
 * channels, the manual clock, periodic jobs and task groups. Work is spawned on a pool and its
 * outcome comes back through join, as a value or as an error. Latches, channels and waits for
 * registered sleepers fix the order between threads, so a test does not have to guess how long a
 * thread needs. Many lambdas capture locals by reference, so their tasks must end before those
 * locals go out of scope.
 */
#include "utils/runtime.hpp"

#include <atomic>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error/try.hpp"

using namespace std::chrono_literals;
using utils::CancellationToken;
using utils::ManualClock;
using utils::Runtime;
using utils::Semaphore;

TEST(Runtime, BlockingJobsWaitingOnALatchThatATaskOpensAllFinish) {
    auto& rt = Runtime::global();
    std::latch gate(1);
    std::vector<utils::Task<int>> waiters;
    // All 64 jobs block at once, each holding a thread, so the pool has to grow past them for the
    // opener to run.
    for (int i = 0; i < 64; ++i)
        waiters.push_back(rt.spawn_blocking([&gate, i] {
            gate.wait();
            return i;
        }));
    // Spawned after all 64 blocked jobs: the pool must still find a thread for it.
    auto opener = rt.spawn([&gate] { gate.count_down(); });
    ASSERT_TRUE(opener.join().has_value());
    std::set<int> seen;
    for (auto& t : waiters) {
        auto r = t.join();
        ASSERT_TRUE(r.has_value());
        seen.insert(*r);
    }
    // Each job returns its own index, so 64 distinct values show that no result was lost or
    // delivered twice.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Runtime, JoinGivesValueOwnErrorOrPanicAsTaskError) {
    auto& rt = Runtime::global();

    auto value = rt.spawn([] { return std::string("done"); });
    EXPECT_EQ(value.join().value(), "done");

    auto unit = rt.spawn([] {});
    static_assert(std::is_same_v<decltype(unit), utils::Task<void>>);
    EXPECT_TRUE(unit.join().has_value());

    // A returned Result is flattened: the task is a Task<int>, and its own error comes out of join
    // with its kind kept.
    auto own = rt.spawn([]() -> Result<int> { return Err(AppError::other("disk full")); });
    static_assert(std::is_same_v<decltype(own), utils::Task<int>>);
    auto own_r = own.join();
    ASSERT_FALSE(own_r.has_value());
    EXPECT_EQ(own_r.error().kind(), ErrorKind::Other);
    EXPECT_EQ(own_r.error().message(), "Other error: disk full");

    // The exception does not escape the pool thread; join hands it over as a Task error carrying
    // the what() text.
    auto thrower = rt.spawn([]() -> int { throw std::runtime_error("boom"); });
    auto thrown = thrower.join();
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().kind(), ErrorKind::Task);
    EXPECT_EQ(thrown.error().message(), "Task error: task panicked: boom");
    // message() puts the kind in front, while this text leaves it out, so a caller can add its own
    // prefix.
    EXPECT_EQ(utils::join_failure_text(thrown.error()), "task panicked: boom");

    // A caller's fixed prefix applies to join failures only.
    auto other = utils::prefix_error("Atomic write task failed: ")(thrown.error());
    EXPECT_EQ(other.kind(), ErrorKind::Other);
    EXPECT_EQ(other.text(), "Atomic write task failed: task panicked: boom");
    auto io = utils::prefix_error("hash task failed: ", ErrorKind::Io)(thrown.error());
    EXPECT_EQ(io.kind(), ErrorKind::Io);
    EXPECT_EQ(utils::join_failure_text(io), "hash task failed: task panicked: boom");
    // An error that is not of kind Task keeps its text, so the prefix is absent here.
    EXPECT_EQ(utils::prefix_error("x: ")(AppError::other("disk full")).text(), "disk full");

    // The outcome was taken by the first join; a second one gives an error instead of blocking.
    auto again = thrower.join();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), ErrorKind::Task);
}

TEST(Runtime, TaskCancelledBeforeItRunsJoinsAsErrorAndNeverRuns) {
    // With a single thread, held by the blocker, the victim is certain to be still queued when it
    // is cancelled.
    Runtime rt(1s, /*max_threads=*/1);
    std::latch gate(1);
    auto blocker = rt.spawn([&gate] { gate.wait(); });
    std::atomic<bool> ran{false};
    auto victim = rt.spawn([&ran] { ran = true; });
    victim.cancel();
    // A queued task counts as finished as soon as it is cancelled, before the thread is free
    // again.
    EXPECT_TRUE(victim.is_finished());
    gate.count_down();
    ASSERT_TRUE(blocker.join().has_value());
    auto r = victim.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Task);
    EXPECT_EQ(utils::join_failure_text(r.error()), "task was cancelled");
    EXPECT_FALSE(ran.load());
}

TEST(Runtime, RunningTaskSeesItsTokenCancelled) {
    std::latch started(1);
    auto task = Runtime::global().spawn([&started](CancellationToken token) -> Result<int> {
        started.count_down();
        if (!utils::real_clock().sleep_for(1h, &token)) return Err(AppError::task("stopped"));
        return 1;
    });
    // Without this wait the cancel could come before the body starts, and join would then report
    // "task was cancelled" instead of "stopped".
    started.wait();
    task.cancel();
    auto r = task.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(utils::join_failure_text(r.error()), "stopped");
}

TEST(Runtime, ClosedSemaphoreGivesErrorsAndPermitsComeBack) {
    Semaphore sem(2);
    {
        auto a = sem.acquire();
        ASSERT_TRUE(a.has_value());
        auto b = sem.try_acquire();
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(sem.available_permits(), 0u);
        EXPECT_FALSE(sem.try_acquire().has_value());
        auto moved = std::move(*b);  // a move hands the permit on, it does not release it
        EXPECT_EQ(sem.available_permits(), 0u);
    }
    // Both permits are back exactly once: the moved-from guard gives nothing back, or the count
    // would be 3.
    EXPECT_EQ(sem.available_permits(), 2u);

    auto held1 = sem.acquire().value();
    auto held2 = sem.acquire().value();
    // A waiter blocked on the empty semaphore is woken by close() with the error.
    auto waiter = Runtime::global().spawn([&sem]() -> Result<void> {
        TRY(sem.acquire());
        return {};
    });
    // The waiter may not have reached acquire yet. Either way it gets the error, since acquire on
    // a closed semaphore fails too.
    sem.close();
    auto r = waiter.join();
    ASSERT_FALSE(r.has_value());
    // The error keeps its Semaphore kind on its way through TRY and join, rather than turning into
    // a Task error.
    EXPECT_EQ(r.error().kind(), ErrorKind::Semaphore);

    auto after = sem.acquire();
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().kind(), ErrorKind::Semaphore);
    EXPECT_FALSE(sem.try_acquire().has_value());
}

TEST(Runtime, ChannelDeliversEverythingFromManyProducersThenEnds) {
    // Copies of a channel share one queue, which is why the tasks below can capture it by value.
    utils::Channel<int> ch;
    auto& rt = Runtime::global();
    std::vector<utils::Task<void>> producers;
    for (int p = 0; p < 4; ++p)
        producers.push_back(rt.spawn([ch, p] {
            // The ranges do not overlap (producer 1 sends 1000 to 1249), so the set ends with 4 ×
            // 250 = 1000 values only if none is lost.
            for (int i = 0; i < 250; ++i) ch.send(p * 1000 + i);
        }));
    auto consumer = rt.spawn([ch] {
        std::set<int> got;
        while (auto v = ch.recv()) got.insert(*v);
        return got.size();
    });
    for (auto& t : producers) ASSERT_TRUE(t.join().has_value());
    // Closed only after the producers are joined, since a send on a closed channel is refused. The
    // consumer still drains what is queued, and its loop then ends on the empty result.
    ch.close();
    EXPECT_EQ(consumer.join().value(), 1000u);
    EXPECT_FALSE(ch.send(1));
    EXPECT_FALSE(ch.try_recv().has_value());
    EXPECT_FALSE(ch.recv_for(1ms).has_value());
}

TEST(Runtime, ManualClockWakesSleepersOnlyWhenAdvancedPastTheirDeadline) {
    ManualClock clock;
    auto sleeper = Runtime::global().spawn([&clock] { return clock.sleep_for(10s); });
    // The sleeper has to be registered before time moves. If it started after the 9s step, its
    // deadline would be 19s and the join below would never return.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(9s);
    EXPECT_EQ(clock.waiting_sleepers(), 1u);
    EXPECT_FALSE(sleeper.is_finished());
    // Now exactly 10s have passed: reaching the deadline is enough to wake the sleeper.
    clock.advance(1s);
    EXPECT_TRUE(sleeper.join().value());

    CancellationToken parent;
    auto child = parent.child_token();
    auto cancelled = Runtime::global().spawn([&clock, child] { return clock.sleep_for(1h, &child); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // Cancelling the parent reaches the child and ends the sleep with false, though the clock has
    // not moved.
    parent.cancel();
    EXPECT_FALSE(cancelled.join().value());
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(child.child_token().is_cancelled());  // a child of a cancelled token starts cancelled

    auto wall = clock.now();
    // The wall time can be set backwards as well as forwards.
    clock.set_now(wall - 1h);
    EXPECT_EQ(clock.now(), wall - 1h);
}

TEST(Runtime, PeriodicJobRunsAtOnceThenEachPeriodUntilStopped) {
    ManualClock clock;
    utils::Channel<int> ticks;
    std::atomic<int> count{0};
    {
        auto job = Runtime::global().every(100ms, [&] { ticks.send(++count); }, clock);
        // The first round needs no advance. The 10s limit is real time, there so that a missing
        // tick fails the test instead of hanging it.
        EXPECT_EQ(ticks.recv_for(10s), 1);
        // The job has to be asleep again before the clock moves, or its next deadline would be
        // counted from the later time.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(99ms);
        EXPECT_FALSE(ticks.try_recv().has_value());
        clock.advance(1ms);
        EXPECT_EQ(ticks.recv_for(10s), 2);
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        // A long gap runs one round, not every missed one.
        clock.advance(1s);
        // One second spans ten periods of 100ms, yet the count only goes from 2 to 3.
        EXPECT_EQ(ticks.recv_for(10s), 3);
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        job.stop();
    }
    clock.advance(10s);
    EXPECT_EQ(count.load(), 3);
}

TEST(Runtime, IdleThreadsRetire) {
    // A pool of its own, so the thread count is not disturbed by work on the global one.
    Runtime rt(20ms);
    std::latch gate(1);
    std::vector<utils::Task<void>> tasks;
    for (int i = 0; i < 8; ++i) tasks.push_back(rt.spawn([&gate] { gate.wait(); }));
    // Eight tasks held at the gate need a thread each.
    EXPECT_GE(rt.thread_count(), 8u);
    gate.count_down();
    for (auto& t : tasks) ASSERT_TRUE(t.join().has_value());
    // Polls for up to about 5 seconds (500 × 10ms), far beyond the 20ms idle limit, to allow for a
    // slow machine.
    for (int i = 0; i < 500 && rt.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rt.thread_count(), 0u);
    // The pool makes threads again on demand.
    EXPECT_EQ(rt.spawn([] { return 7; }).join().value(), 7);
}

TEST(Runtime, TaskGroupWaitsForDetachedTasksAndTheTasksTheyStart) {
    utils::TaskGroup group;
    std::latch release(1);
    std::atomic<int> done{0};
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    // The copy shares the group's count. The shared pointer is moved in, so the task holds the
    // last owner and the weak pointer can tell when its captures are destroyed.
    group.spawn([&, captured = std::move(captured), copy = group]() mutable {
        release.wait();
        // A follow-up spawned from inside the group counts before this task stops counting.
        copy.spawn([&] { done.fetch_add(1); });
        done.fetch_add(1);
    });
    EXPECT_EQ(group.running(), 1u);
    // A zero timeout only asks: it returns false at once while the task is held at the latch.
    EXPECT_FALSE(group.wait_idle(0ms));
    release.count_down();
    group.wait_idle();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(group.running(), 0u);
    EXPECT_TRUE(watch.expired());  // what the task captured is gone once the group is idle

    // A task that throws still stops counting.
    group.spawn([] { throw std::runtime_error("boom"); });
    // The limit turns a count that never drops into a failure instead of a hang.
    EXPECT_TRUE(group.wait_idle(10s));
}
