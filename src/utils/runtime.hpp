#pragma once
// The shared task runtime: an elastic thread pool (threads are made on demand and idle
// ones retire), so a task may block on I/O, a lock, a semaphore or another task without
// starving the rest. Also the closable Semaphore, Channel<T>, CancellationToken and the
// Clock seam through which every wait goes, so tests never wait for real time.
//
// Public interface (implementation lives in runtime.cpp and below the declarations):
//
//   Clock& real_clock();                          wall/monotonic time, real sleeps
//   class ManualClock : Clock                     test clock: advance(d) wakes sleepers
//   class CancellationToken                       cancel(), is_cancelled(), child tokens
//   template <class T> class Task                 join() -> Result<T>, detach(), is_finished(),
//                                                 cancel(), token()
//   class Runtime                                 global(), spawn(f) -> Task<T>,
//                                                 spawn_blocking(f) -> Task<T>, sleep(d, token),
//                                                 every(period, f) -> PeriodicJob
//   class Semaphore                               acquire() -> Result<Permit>, try_acquire(),
//                                                 close(), available_permits()
//   template <class T> class Channel              send, recv, recv_for, try_recv, close
//
// A task's function may return T, void or Result<T>. join() gives Result<T>: the function's
// own error passes through; a thrown exception becomes AppError::task("task panicked: <what>");
// a task cancelled before it ran becomes AppError::task("task was cancelled").
// Callers that need a fixed prefix map it: TRY_MAP(task.join(), prefix_error("hash task failed: ")).
