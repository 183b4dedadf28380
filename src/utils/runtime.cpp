/*
 * Runs queued jobs on a pool of detached threads and supplies the waiting primitives around it:
 * cancellation, real and hand-moved clocks, task groups and a semaphore. A spawned job goes
 * through submit into the queue, and worker_loop takes it out and runs it with the pool's lock
 * released. Cancelling a token runs its registered callbacks, which is how a sleep on either clock
 * is cut short; every combines the two, looping on a clock until its token is cancelled. Tokens,
 * groups and semaphores keep their state behind a shared pointer, so copies, permits and running
 * tasks can outlive the object they came from.
 */
#include "utils/runtime.hpp"

#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace utils {

// ---------------------------------------------------------------------------------------
// CancellationToken

struct CancellationToken::State {
    std::mutex mu;
    std::atomic<bool> cancelled{false};
    // Starts at 1 because on_cancel returns 0 for a callback it ran at once, and remove_callback
    // ignores 0.
    std::uint64_t next_id = 1;
    std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

// The flag is set and the map emptied under the lock on_cancel also takes, so a callback is either
// in the map swapped out here or sees the flag and runs at once; none is lost. A second cancel
// returns immediately, even while the first is still running callbacks. They run in no fixed
// order.
void CancellationToken::cancel() const {
    std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mu);
        if (state_->cancelled.exchange(true)) return;
        callbacks.swap(state_->callbacks);
    }
    // Outside the lock: a callback may cancel child tokens or take other locks.
    for (auto& [id, fn] : callbacks) fn();
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

CancellationToken CancellationToken::child_token() const {
    CancellationToken child;
    // The parent's callback holds the child only weakly, so a child nobody uses any more is freed
    // without waiting for the parent. If the parent is already cancelled, on_cancel runs the
    // callback right here and the child is returned cancelled.
    std::weak_ptr<State> weak = child.state_;
    on_cancel([weak] {
        if (auto s = weak.lock()) {
            CancellationToken t;
            t.state_ = std::move(s);
            t.cancel();
        }
    });
    return child;
}

std::uint64_t CancellationToken::on_cancel(std::function<void()> fn) const {
    {
        std::lock_guard lock(state_->mu);
        if (!state_->cancelled.load()) {
            std::uint64_t id = state_->next_id++;
            state_->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    // Reached only when already cancelled, and after the lock's scope has ended, so fn may use
    // this same token.
    fn();
    return 0;
}

// Does not wait for a callback that cancel has already taken out of the map: that one may still
// run after this returns. Whatever a callback captures must allow for it.
void CancellationToken::remove_callback(std::uint64_t id) const {
    if (id == 0) return;
    std::lock_guard lock(state_->mu);
    state_->callbacks.erase(id);
}

// ---------------------------------------------------------------------------------------
// Clocks

namespace {

class RealClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() override { return std::chrono::steady_clock::now(); }

    bool sleep_for(std::chrono::nanoseconds d, const CancellationToken* cancel) override {
        if (!cancel) {
            if (d.count() > 0) std::this_thread::sleep_for(d);
            return true;
        }
        if (cancel->is_cancelled()) return false;
        if (d.count() <= 0) return true;
        // The waiter is shared with the cancel callback, which may run after we returned.
        struct Waiter {
            std::mutex mu;
            std::condition_variable cv;
            bool woken = false;
        };
        auto waiter = std::make_shared<Waiter>();
        // Register before taking the waiter's mutex: on an already cancelled token the callback
        // runs on this thread and locks that mutex itself. It then leaves woken true, so the wait
        // below ends at once.
        auto id = cancel->on_cancel([waiter] {
            std::lock_guard lock(waiter->mu);
            waiter->woken = true;
            waiter->cv.notify_all();
        });
        {
            std::unique_lock lock(waiter->mu);
            waiter->cv.wait_for(lock, d, [&] { return waiter->woken; });
        }
        cancel->remove_callback(id);
        return !cancel->is_cancelled();
    }
};

}  // namespace

Clock& real_clock() {
    // Never destroyed: a detached task may still sleep on it (State::get waiting for the
    // state) while the process runs its exit-time destructors.
    static RealClock* const clock = new RealClock;
    return *clock;
}

ManualClock::ManualClock() : ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(1704067200))) {}

// Monotonic time starts at one hour whatever the wall time is; deadlines use only the monotonic
// value, so set_now wakes nobody.
ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : wall_(start), mono_(std::chrono::steady_clock::time_point(std::chrono::hours(1))) {}

std::chrono::system_clock::time_point ManualClock::now() {
    std::lock_guard lock(mu_);
    return wall_;
}

std::chrono::steady_clock::time_point ManualClock::monotonic() {
    std::lock_guard lock(mu_);
    return mono_;
}

bool ManualClock::sleep_for(std::chrono::nanoseconds d, const CancellationToken* cancel) {
    if (cancel && cancel->is_cancelled()) return false;
    if (d.count() <= 0) return true;
    std::uint64_t id = 0;
    if (cancel) {
        id = cancel->on_cancel([this] {
            // Taking the mutex matters although nothing is written: without it the notify could
            // fall between a sleeper's check of the token and its wait, and be missed.
            std::lock_guard lock(mu_);
            cv_.notify_all();
        });
    }
    {
        std::unique_lock lock(mu_);
        // The deadline is fixed under the same lock that raises sleepers_, so once
        // wait_for_sleepers has seen this thread, a later advance counts in full towards it. With
        // d = 30s, advancing 20s and then 10s wakes it, since reaching the deadline is enough.
        auto deadline = mono_ + d;
        ++sleepers_;
        cv_.notify_all();  // for wait_for_sleepers
        cv_.wait(lock, [&] { return mono_ >= deadline || (cancel && cancel->is_cancelled()); });
        --sleepers_;
    }
    if (cancel) cancel->remove_callback(id);
    return !(cancel && cancel->is_cancelled());
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    {
        std::lock_guard lock(mu_);
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    // Sleepers with different deadlines share this condition variable, so all are woken and each
    // checks its own. A due sleeper stays counted in sleepers_ until it has run again.
    cv_.notify_all();
}

void ManualClock::set_now(std::chrono::system_clock::time_point tp) {
    std::lock_guard lock(mu_);
    wall_ = tp;
}

std::size_t ManualClock::waiting_sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_;
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
}

// ---------------------------------------------------------------------------------------
// Tasks

std::string join_failure_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// Rethrows to recover the exception's type, so ep must not be null; run_task passes the exception
// it is currently handling.
std::string detail::panic_text(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s;
    } catch (...) {
        return "unknown exception";
    }
}

PeriodicJob::PeriodicJob(PeriodicJob&& other) noexcept
    : token_(std::move(other.token_)), task_(std::move(other.task_)), active_(std::exchange(other.active_, false)) {}

PeriodicJob& PeriodicJob::operator=(PeriodicJob&& other) noexcept {
    if (this != &other) {
        // The job held so far is cancelled and joined before its handle is replaced, so the
        // assignment can block until its current round ends.
        stop();
        token_ = std::move(other.token_);
        task_ = std::move(other.task_);
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

PeriodicJob::~PeriodicJob() { stop(); }

void PeriodicJob::stop() {
    if (!active_) return;
    active_ = false;
    // Cancel must come before the join: the loop in every ends only through its token, so joining
    // first would wait forever.
    token_.cancel();
    (void)task_.join();
}

void PeriodicJob::detach() {
    active_ = false;
    task_.detach();
}

// ---------------------------------------------------------------------------------------
// Runtime

Runtime& Runtime::global() {
    static Runtime* rt = new Runtime();  // leaked on purpose: detached jobs may run at exit
    return *rt;
}

// A limit of 0 is raised to 1, since otherwise submit would never start a thread.
Runtime::Runtime(std::chrono::milliseconds idle_timeout, std::size_t max_threads)
    : idle_timeout_(idle_timeout), max_threads_(max_threads == 0 ? 1 : max_threads) {}

Runtime::~Runtime() {
    std::unique_lock lock(mu_);
    shutdown_ = true;
    cv_.notify_all();
    // The threads are detached and cannot be joined, so their count reaching zero stands in for
    // it.
    done_cv_.wait(lock, [&] { return threads_ == 0; });
}

// An idle thread is reused only if there is one for each queued job. With one idle thread and an
// empty queue, the first job gives 1 > 1, false, and wakes it; a second job arriving before it
// wakes gives 2 > 1 and starts a new thread.
void Runtime::submit(std::function<void()> job) {
    bool spawn_thread = false;
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(job));
        // Each queued job needs a thread of its own: a job may block until a later one runs.
        if (queue_.size() > idle_ && threads_ < max_threads_) {
            // Counted before the thread exists, so that concurrent submits cannot together exceed
            // max_threads_.
            ++threads_;
            spawn_thread = true;
        }
    }
    if (spawn_thread) {
        try {
            std::thread([this] { worker_loop(); }).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(mu_);
            --threads_;  // out of threads: the job waits for a running one
        }
    } else {
        cv_.notify_one();
    }
}

void Runtime::worker_loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (queue_.empty()) {
            // Checked only when the queue is empty, so jobs queued before shutdown still run.
            if (shutdown_) break;
            ++idle_;
            bool got = cv_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || shutdown_; });
            --idle_;
            if (!got) break;  // idle for too long: retire
            continue;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Runs unlocked so that the job can submit others. An exception leaving it would end the
        // process; the wrapper built by spawn calls the function through run_task, which turns
        // exceptions into error results.
        job();
        job = nullptr;  // drop captures before taking the lock again
        lock.lock();
    }
    --threads_;
    // Notified with the lock still held, so the destructor cannot finish and destroy done_cv_
    // during the call.
    if (threads_ == 0) done_cv_.notify_all();
}

// ---------------------------------------------------------------------------------------
// TaskGroup

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

// Called by spawn on the caller's thread before the job is queued, so a wait_idle right after
// spawn already counts it.
void TaskGroup::enter() const {
    std::lock_guard lock(state_->mu);
    ++state_->running;
}

TaskGroup::Leave::~Leave() {
    {
        std::lock_guard lock(state->mu);
        --state->running;
    }
    state->cv.notify_all();
}

bool TaskGroup::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, limit, [&] { return state_->running == 0; });
}

void TaskGroup::wait_idle() const {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->running == 0; });
}

std::size_t TaskGroup::running() const {
    std::lock_guard lock(state_->mu);
    return state_->running;
}

std::size_t Runtime::thread_count() const {
    std::lock_guard lock(mu_);
    return threads_;
}

std::size_t Runtime::idle_thread_count() const {
    std::lock_guard lock(mu_);
    return idle_;
}

PeriodicJob Runtime::every(std::chrono::milliseconds period, std::function<void()> fn, Clock& clock) {
    CancellationToken token;
    auto task = spawn([fn = std::move(fn), period, &clock, token]() {
        auto next = clock.monotonic();
        while (!token.is_cancelled()) {
            fn();
            // Steps from the previous due time rather than from now, so small delays do not add
            // up.
            next += period;
            auto now = clock.monotonic();
            if (next < now) {
                // Skip the rounds that passed while fn ran.
                auto behind = (now - next) / period + 1;
                // With a 100 ms period and a first round lasting 250 ms, next is 100 and now 250:
                // behind is 150 / 100 + 1 = 2, next becomes 300 and the sleep is 50 ms.
                next += behind * period;
            }
            if (!clock.sleep_for(next - now, &token)) break;
        }
    });
    // The handle and the loop hold copies of one token, so stop reaches the running job.
    return PeriodicJob(std::move(token), std::move(task));
}

// ---------------------------------------------------------------------------------------
// Semaphore

Semaphore::Semaphore(std::size_t permits) : inner_(std::make_shared<Inner>()) { inner_->permits = permits; }

void Semaphore::Inner::release() {
    {
        std::lock_guard lock(mu);
        ++permits;
    }
    // One returned permit can serve one waiter, so waking one is enough; close has to wake them
    // all.
    cv.notify_one();
}

Result<SemaphorePermit> Semaphore::acquire() {
    std::unique_lock lock(inner_->mu);
    inner_->cv.wait(lock, [&] { return inner_->permits > 0 || inner_->closed; });
    // Tested before the permit count is touched, so a closed semaphore refuses even when permits
    // are left.
    if (inner_->closed) return Err(AppError::semaphore_closed());
    --inner_->permits;
    return SemaphorePermit(inner_);
}

std::optional<SemaphorePermit> Semaphore::try_acquire() {
    std::lock_guard lock(inner_->mu);
    if (inner_->closed || inner_->permits == 0) return std::nullopt;
    --inner_->permits;
    return SemaphorePermit(inner_);
}

void Semaphore::close() {
    {
        std::lock_guard lock(inner_->mu);
        inner_->closed = true;
    }
    inner_->cv.notify_all();
}

bool Semaphore::is_closed() const {
    std::lock_guard lock(inner_->mu);
    return inner_->closed;
}

std::size_t Semaphore::available_permits() const {
    std::lock_guard lock(inner_->mu);
    return inner_->permits;
}

}  // namespace utils
