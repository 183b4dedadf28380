#pragma once
// The shared task runtime: an elastic thread pool (threads are made on demand and idle
// ones retire), so a task may block on I/O, a lock, a semaphore or another task without
// starving the rest. Also the closable Semaphore, Channel<T>, CancellationToken and the
// Clock seam through which every wait goes, so tests never wait for real time.
//
//   Clock& real_clock();                          wall/monotonic time, real sleeps
//   class ManualClock : Clock                     test clock: advance(d) wakes sleepers
//   class CancellationToken                       cancel(), is_cancelled(), child tokens
//   template <class T> class Task                 join() -> Result<T>, detach(), is_finished(),
//                                                 cancel(), token()
//   class Runtime                                 global(), spawn(f) -> Task<T>,
//                                                 spawn_blocking(f) -> Task<T>, sleep(d, token),
//                                                 every(period, f) -> PeriodicJob
//   class TaskGroup                               spawn(f): detached work that wait_idle() awaits
//   class Semaphore                               acquire() -> Result<Permit>, try_acquire(),
//                                                 close(), available_permits()
//   template <class T> class Channel              send, recv, recv_for, try_recv, close
//
// A task's function may return T, void or Result<T>, and may take the task's
// CancellationToken as its only argument to notice a cancel while it runs. join() gives
// Result<T>: the function's own error passes through; a thrown exception becomes
// AppError::task("task panicked: <what>"); a task cancelled before it ran becomes
// AppError::task("task was cancelled").
// Callers that need a fixed prefix map it: TRY_MAP(task.join(), prefix_error("Join error: ")).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "error/app_error.hpp"

namespace utils {

// ---------------------------------------------------------------------------------------
// Cancellation

class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;
    // A token that is cancelled with this one (but cancelling it leaves this one alone).
    CancellationToken child_token() const;

    // Runs fn once when the token is cancelled (at once, on this thread, when it already
    // is). Returns an id for remove_callback; 0 when fn already ran.
    std::uint64_t on_cancel(std::function<void()> fn) const;
    void remove_callback(std::uint64_t id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------
// Clock seam

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    virtual std::chrono::steady_clock::time_point monotonic() = 0;
    // Sleeps for d; false when the token was (or became) cancelled.
    virtual bool sleep_for(std::chrono::nanoseconds d, const CancellationToken* cancel = nullptr) = 0;
};

Clock& real_clock();

// A clock that only moves when the test moves it. Wall time starts at a fixed instant
// (2024-01-01T00:00:00Z) unless set; sleepers wake when advance() passes their deadline.
class ManualClock : public Clock {
public:
    ManualClock();
    explicit ManualClock(std::chrono::system_clock::time_point start);

    std::chrono::system_clock::time_point now() override;
    std::chrono::steady_clock::time_point monotonic() override;
    bool sleep_for(std::chrono::nanoseconds d, const CancellationToken* cancel = nullptr) override;

    // Moves wall and monotonic time forward by d and wakes the sleepers that are due.
    void advance(std::chrono::nanoseconds d);
    // Sets the wall time only (it may go back); monotonic time is untouched.
    void set_now(std::chrono::system_clock::time_point tp);
    std::size_t waiting_sleepers() const;
    // Blocks (real time, at most `limit`) until at least n threads sleep on this clock.
    bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point mono_;
    std::size_t sleepers_ = 0;
};

// ---------------------------------------------------------------------------------------
// Tasks

// The join failure's own text ("task panicked: boom", "task was cancelled") of an
// AppError Task; other errors give their display text.
std::string join_failure_text(const AppError& e);

// Maps a join failure (AppError Task) to the caller's fixed-prefix error, e.g.
// prefix_error("Atomic write task failed: ") -> AppError::Other "Atomic write task failed: task panicked: boom",
// prefix_error("hash task failed: ", ErrorKind::Io) -> an I/O error with that text.
// The task's own errors pass through unchanged.
inline auto prefix_error(std::string prefix, ErrorKind as = ErrorKind::Other) {
    return [prefix = std::move(prefix), as](AppError e) -> AppError {
        if (e.kind() != ErrorKind::Task) return e;
        std::string text = prefix + join_failure_text(e);
        if (as == ErrorKind::Other) return AppError::other(std::move(text));
        if (as == ErrorKind::Io) return AppError::io_message(std::move(text));
        return AppError::wrap(as, text, text);
    };
}

namespace detail {

template <class R>
struct TaskValue { using type = R; };
template <class U>
struct TaskValue<std::expected<U, AppError>> { using type = U; };

template <class F>
using TaskFnResult = std::conditional_t<std::is_invocable_v<F&, CancellationToken>,
                                        std::invoke_result<F&, CancellationToken>, std::invoke_result<F&>>;

template <class T>
struct TaskState {
    enum Phase : int { Queued = 0, Running = 1, Done = 2 };
    std::atomic<int> phase{Queued};
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
    bool finished = false;
    CancellationToken token;

    void finish(Result<T> r) {
        {
            std::lock_guard lock(mu);
            result.emplace(std::move(r));
            finished = true;
        }
        cv.notify_all();
    }
};

std::string panic_text(std::exception_ptr ep);

}  // namespace detail

template <class T>
class Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Waits for the task and gives its result (once; a second join is an error).
    Result<T> join() {
        if (!state_) return Err(AppError::task("task handle is empty"));
        std::unique_lock lock(state_->mu);
        state_->cv.wait(lock, [&] { return state_->finished; });
        if (!state_->result) return Err(AppError::task("task was already joined"));
        Result<T> r = std::move(*state_->result);
        state_->result.reset();
        return r;
    }
    // Lets the task run on without anyone waiting for it.
    void detach() { state_.reset(); }
    bool is_finished() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mu);
        return state_->finished;
    }
    // A task that has not started yet never runs and joins as "task was cancelled"; a running
    // one sees its token cancelled and finishes as it chooses.
    void cancel() {
        if (!state_) return;
        state_->token.cancel();
        int expected = detail::TaskState<T>::Queued;
        if (state_->phase.compare_exchange_strong(expected, detail::TaskState<T>::Done))
            state_->finish(Err(AppError::task("task was cancelled")));
    }
    CancellationToken token() const { return state_ ? state_->token : CancellationToken(); }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

// A job repeated every period on the runtime until the handle is stopped or destroyed.
class PeriodicJob {
public:
    PeriodicJob() = default;
    PeriodicJob(CancellationToken token, Task<void> task) : token_(std::move(token)), task_(std::move(task)), active_(true) {}
    PeriodicJob(PeriodicJob&& other) noexcept;
    PeriodicJob& operator=(PeriodicJob&& other) noexcept;
    ~PeriodicJob();

    // Stops the job and waits for a running round to end (no waiting from inside the job).
    void stop();
    // Lets the job run for the rest of the process.
    void detach();

private:
    CancellationToken token_;
    Task<void> task_;
    bool active_ = false;
};

class Runtime {
public:
    // The process-wide runtime; never destroyed, so detached work may outlive main's locals.
    static Runtime& global();

    explicit Runtime(std::chrono::milliseconds idle_timeout = std::chrono::seconds(5), std::size_t max_threads = 512);
    ~Runtime();  // waits for queued and running jobs, then for the threads to end
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    template <class F>
    auto spawn(F&& f) {
        using Fn = std::decay_t<F>;
        using R = typename detail::TaskFnResult<Fn>::type;
        using T = typename detail::TaskValue<R>::type;
        auto state = std::make_shared<detail::TaskState<T>>();
        submit([state, fn = Fn(std::forward<F>(f))]() mutable {
            int expected = detail::TaskState<T>::Queued;
            if (!state->phase.compare_exchange_strong(expected, detail::TaskState<T>::Running)) return;
            Result<T> out = run_task<T, R>(fn, state->token);
            state->phase.store(detail::TaskState<T>::Done);
            state->finish(std::move(out));
        });
        return Task<T>(std::move(state));
    }

    // Blocking work runs on the same elastic pool; the separate name marks intent.
    template <class F>
    auto spawn_blocking(F&& f) {
        return spawn(std::forward<F>(f));
    }

    // Sleeps on the clock; false when cancelled first.
    static bool sleep(std::chrono::nanoseconds d, const CancellationToken* cancel = nullptr, Clock& clock = real_clock()) {
        return clock.sleep_for(d, cancel);
    }

    // Runs fn at once and then every period (measured on the clock's monotonic time;
    // rounds missed while fn ran are skipped, not caught up).
    PeriodicJob every(std::chrono::milliseconds period, std::function<void()> fn, Clock& clock = real_clock());

    std::size_t thread_count() const;
    std::size_t idle_thread_count() const;

private:
    template <class T, class R, class Fn>
    static Result<T> run_task(Fn& fn, const CancellationToken& token) {
        try {
            auto call = [&]() -> decltype(auto) {
                if constexpr (std::is_invocable_v<Fn&, CancellationToken>) return fn(token);
                else return fn();
            };
            if constexpr (std::is_void_v<R>) {
                call();
                return {};
            } else if constexpr (std::is_same_v<R, Result<T>>) {
                return call();
            } else {
                return Result<T>(call());
            }
        } catch (...) {
            return Err(AppError::task("task panicked: " + detail::panic_text(std::current_exception())));
        }
    }

    void submit(std::function<void()> job);
    void worker_loop();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
    std::chrono::milliseconds idle_timeout_;
    std::size_t max_threads_;
};

// ---------------------------------------------------------------------------------------
// Detached tasks in a group

// Work that nobody joins (a start-up upkeep, a background refresh), counted so that a test
// or the shutdown can wait until all of it has ended, without sleeping. A task counts from
// spawn() until its function and everything it captured are gone; copies of a group share
// one count, and a task may spawn further tasks into its own group.
class TaskGroup {
public:
    TaskGroup();

    template <class F>
    void spawn(F&& f, Runtime& runtime = Runtime::global()) {
        enter();
        runtime.spawn([state = state_, fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
            Leave leave{state};
            auto local = std::move(fn);  // its captures end before the task stops counting
            (void)local();
        }).detach();
    }

    // Blocks until no task of the group runs; false when `limit` passed first.
    bool wait_idle(std::chrono::milliseconds limit) const;
    void wait_idle() const;
    std::size_t running() const;

private:
    struct State {
        mutable std::mutex mu;
        std::condition_variable cv;
        std::size_t running = 0;
    };
    struct Leave {
        std::shared_ptr<State> state;
        ~Leave();
    };
    void enter() const;
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------
// Semaphore

class SemaphorePermit;

class Semaphore {
public:
    explicit Semaphore(std::size_t permits);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits for a permit; AppError Semaphore ("semaphore closed") once closed.
    Result<SemaphorePermit> acquire();
    std::optional<SemaphorePermit> try_acquire();
    // Wakes every waiter with the error; permits already out stay valid.
    void close();
    bool is_closed() const;
    std::size_t available_permits() const;

    struct Inner {
        mutable std::mutex mu;
        std::condition_variable cv;
        std::size_t permits = 0;
        bool closed = false;
        void release();
    };

private:
    std::shared_ptr<Inner> inner_;
};

// Move-only; gives its permit back when destroyed (the permit keeps the semaphore's
// state alive, so it may outlive the Semaphore object).
class SemaphorePermit {
public:
    explicit SemaphorePermit(std::shared_ptr<Semaphore::Inner> inner) : inner_(std::move(inner)) {}
    SemaphorePermit(SemaphorePermit&& other) noexcept : inner_(std::move(other.inner_)) {}
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept {
        if (this != &other) {
            release();
            inner_ = std::move(other.inner_);
        }
        return *this;
    }
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit() { release(); }

private:
    void release() {
        if (inner_) inner_->release();
        inner_.reset();
    }
    std::shared_ptr<Semaphore::Inner> inner_;
};

// ---------------------------------------------------------------------------------------
// Channel: unbounded, many senders and receivers; copies share one queue.

template <class T>
class Channel {
public:
    Channel() : inner_(std::make_shared<Inner>()) {}

    bool send(T value) const {
        {
            std::lock_guard lock(inner_->mu);
            if (inner_->closed) return false;
            inner_->items.push_back(std::move(value));
        }
        inner_->cv.notify_one();
        return true;
    }
    // Blocks until an item arrives; nullopt when closed and drained.
    std::optional<T> recv() const {
        std::unique_lock lock(inner_->mu);
        inner_->cv.wait(lock, [&] { return !inner_->items.empty() || inner_->closed; });
        return pop_locked();
    }
    std::optional<T> recv_for(std::chrono::milliseconds limit) const {
        std::unique_lock lock(inner_->mu);
        inner_->cv.wait_for(lock, limit, [&] { return !inner_->items.empty() || inner_->closed; });
        return pop_locked();
    }
    std::optional<T> try_recv() const {
        std::lock_guard lock(inner_->mu);
        return pop_locked();
    }
    // Further sends fail; receivers drain what is queued, then get nullopt.
    void close() const {
        {
            std::lock_guard lock(inner_->mu);
            inner_->closed = true;
        }
        inner_->cv.notify_all();
    }
    bool is_closed() const {
        std::lock_guard lock(inner_->mu);
        return inner_->closed;
    }
    std::size_t size() const {
        std::lock_guard lock(inner_->mu);
        return inner_->items.size();
    }

private:
    struct Inner {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<T> items;
        bool closed = false;
    };
    std::optional<T> pop_locked() const {
        if (inner_->items.empty()) return std::nullopt;
        std::optional<T> out(std::move(inner_->items.front()));
        inner_->items.pop_front();
        return out;
    }
    std::shared_ptr<Inner> inner_;
};

}  // namespace utils
