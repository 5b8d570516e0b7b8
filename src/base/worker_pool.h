// worker_pool.h - the process's pool of worker threads, which calls share to run parts of
// their work at once.
//
// A call that has tasks to share offers itself as a work source; the workers take its
// tasks, one at a time, until it withdraws. The pool starts at the first offer (never when
// the library is loaded) with one worker fewer than the thread limit, since the offering
// call works too, and it lives until the process ends or the library is unloaded. All of
// the pool's state, and of every source's, is guarded by one lock, which is never held
// across a call that can block: a thread waiting for the pool waits on a condition
// variable, which gives the lock up.
//
// However many calls share the pool, a worker starts a task only while the threads in
// calls of the library that compress (the callers of writes, counted by CallerScope) and
// the busy workers together number fewer than the thread limit: the threads at work stay
// at most the larger of the callers and the limit.
#ifndef VELK_BASE_WORKER_POOL_H
#define VELK_BASE_WORKER_POOL_H

#include <cstdint>
#include <pthread.h>

namespace velk::pool {

// What a worker keeps from one task to the next, whatever source it serves: one block of
// heap::'s (an encoder record, say), given back with release when the pool stops, by the
// thread that stops it once every worker has ended. Workers keep no thread-local storage
// with destructors, which would hold the library loaded.
struct WorkerSlot {
  void *block = nullptr;
  void (*release)(void *block) = nullptr;
};

// Work that a call offers to the workers.
class WorkSource {
public:
  // Under the pool's lock: takes the next task that may start now into task; false when
  // none may.
  virtual bool Take(uint32_t &task) = 0;
  // Without the lock, on a worker: does the task, with the worker's slot.
  virtual void Run(uint32_t task, WorkerSlot &slot) = 0;
  // Under the lock, on the same worker, after Run; the worker touches the source no more
  // after it until its next Take.
  virtual void Finish(uint32_t task) = 0;
  // Under the lock, after a Take: whether more tasks wait. A worker that takes a task of
  // a source that says so wakes another idle worker, once it has given the lock up, so that
  // the caller that made the tasks ready need wake only one.
  virtual bool MoreWaiting() { return false; }

protected:
  ~WorkSource() = default;

private:
  friend struct PoolAccess;
  WorkSource *next_ = nullptr; // the next source offered to the workers
};

// Holds the pool's lock while it lives.
class PoolLock {
public:
  PoolLock();
  ~PoolLock();
  PoolLock(const PoolLock &) = delete;
  PoolLock &operator=(const PoolLock &) = delete;
};

// Holds the pool's lock while it lives if it was free when made; Held() tells. For a
// caller that has better things to do than wait for workers busy under the lock.
class PoolTryLock {
public:
  PoolTryLock();
  ~PoolTryLock();
  PoolTryLock(const PoolTryLock &) = delete;
  PoolTryLock &operator=(const PoolTryLock &) = delete;
  bool Held() const { return held_; }

private:
  bool held_;
};

// Inside a PoolLock's scope: gives the lock up while it lives.
class PoolUnlock {
public:
  PoolUnlock();
  ~PoolUnlock();
  PoolUnlock(const PoolUnlock &) = delete;
  PoolUnlock &operator=(const PoolUnlock &) = delete;
};

// Disables the calling thread's cancellation while it lives, for a call that waits for the
// pool (Wait) and must reach no cancellation point.
class NoCancellation {
public:
  NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_); }
  ~NoCancellation() { pthread_setcancelstate(state_, nullptr); }
  NoCancellation(const NoCancellation &) = delete;
  NoCancellation &operator=(const NoCancellation &) = delete;

private:
  int state_ = 0;
};

// Counts the calling thread as a caller at work for as long as it lives, when the pool
// has been started (before that there are no workers to hold back).
class CallerScope {
public:
  CallerScope();
  ~CallerScope();
  CallerScope(const CallerScope &) = delete;
  CallerScope &operator=(const CallerScope &) = delete;

  // Counts the thread from now on if it is not counted yet (a call that started the pool).
  void Count();
  // Stops counting the thread now, as the end of the scope does (a cancelled call, whose
  // scope never ends).
  void Leave();

private:
  bool counted_;
};

// The threads a write may use (threads::ThreadLimit, or the test's setting).
int32_t Limit();

// What each worker that a start makes does first, without the lock and before it takes any
// task: makes what it keeps in its slot, so that the pool's memory is taken when it starts
// rather than at some later write. A plain function, not the source's, since the source that
// started the pool may have withdrawn by then.
using Preparation = void (*)(WorkerSlot &slot);

// Without the lock: starts the pool when it has not started, its workers made ready with
// prepare, and offers the source to the workers, waking as many idle ones as the ready tasks can
// occupy. A start returns once every worker is ready, so that they all take the first tasks at
// once; or, without ready set, once the first worker is made and has had a moment to start (it
// makes the others), for a caller that has work of its own to do first. False, offering nothing,
// when there are no workers: the limit is 1, the pool has been shut down, or not one worker could
// be started.
bool Offer(WorkSource &source, uint32_t readyTasks, Preparation prepare, bool ready);
// Under the lock: the pool's generation, which the child of a fork counts up: a task
// offered in another generation was offered to workers that this process does not have.
uint64_t Generation();
// Under the lock: no worker takes a task of the source from now on. Tasks already taken
// still finish; the caller waits for them (Wait) before it lets the source go.
void Withdraw(WorkSource &source);
// Under the lock: a task of a source may have become ready; wakes an idle worker when the
// limit lets one start it.
void TaskReady();
// Under the lock: as many as count tasks may have become ready; wakes as many idle workers
// as can start them.
void TasksReady(uint32_t count);
// Under the lock: waits on cond, giving the lock up meanwhile. Cancellation must be
// disabled in the calling thread: a source must never be left behind by a cancelled call.
void Wait(pthread_cond_t &cond);
// The same until the deadline on CLOCK_MONOTONIC (cond made with that clock); false when
// the deadline passed.
bool WaitUntil(pthread_cond_t &cond, const timespec &deadline);

// Stops the workers, each after its task, waits until they have ended, and gives their
// slots' blocks back, for the library's unload and the process's exit. The pool never
// starts again in this process.
void Shutdown();

// Around a fork (library_entry.cpp): the lock is taken before, and given back in the
// parent; the child has none of the workers, and starts with a pool that has not started
// and no sources (their calls are on threads the child does not have).
void BeforeFork();
void AfterForkInParent();
void AfterForkInChild();

// Test seams. SetLimitForTesting stops the workers and sets the limit that the next start
// uses (0: the process's own); FailTaskAllocation makes the attempt-th allocation (1-based)
// of the task-th task that workers run from now on (1-based, counted over all workers;
// kEveryTask: of every task) fail (0: none).
constexpr uint64_t kEveryTask = UINT64_MAX;
void SetLimitForTesting(int32_t limit);
void FailTaskAllocation(uint64_t task, uint64_t attempt);
// While set, the first allocation of each worker's preparation fails (of workers that
// start meanwhile).
void FailWorkerPreparation(bool fail);
// Tasks that workers took since the last FailTaskAllocation, and workers alive now.
uint64_t TasksRun();
int32_t WorkerCount();

} // namespace velk::pool

#endif
