// worker_pool.cpp - the workers, the sources they take tasks from, and the pool's life:
// started by the first offer, stopped and joined at unload or exit, forgotten in the
// child of a fork.
//
// A worker loops under the pool's lock: when the count of threads at work allows one
// more, it takes the next task of the first source that has one ready, runs it without
// the lock and finishes it under the lock; otherwise it sleeps until a source has a new
// task ready, a caller has left, or the pool stops. Workers block every signal, so that
// the process's signals go to its own threads as before.
#include "base/worker_pool.h"

#include "base/heap.h"
#include "base/thread_limit.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

namespace velk::pool {

namespace {

// The most threads a write uses, whatever the machine: the workers' handles live in the
// pool's record, without the heap.
constexpr int32_t kMostThreads = 256;

// The workers' stacks lie in one region that the pool maps when it starts (one mapping,
// and a change of protection per stack, where each creation would map a stack of its own)
// and unmaps once they have ended: each stack of the default size, above a guard page that
// stays inaccessible. A thread on a stack of the C library's also gives the unused part of
// it back to the system as it ends, which makes every processor that runs another thread of
// the process forget pages; at the exit the workers, ending together, did so one after
// another. Where the region cannot be had, the workers get the C library's stacks.
struct WorkerStacks {
  size_t guard = 0;
  size_t size = 0; // of each stack
};

struct PoolState {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // idle workers wait here
  pthread_cond_t ready = PTHREAD_COND_INITIALIZER; // the start waits here for its workers
  int32_t prepared = 0;                            // workers that have prepared their slots
  Preparation prepare = nullptr;                   // what the workers of the start do first
  pthread_t workers[kMostThreads - 1] = {};
  int32_t workerCount = 0;
  // The slots of the workers that have ended, given back once every worker has.
  WorkerSlot ended[kMostThreads - 1] = {};
  int32_t endedCount = 0;
  // The workers' stacks (WorkerStacks), null when they are the C library's.
  char *stacks = nullptr;
  size_t stacksLength = 0;
  WorkerStacks layout;
  // The workers that a start which does not wait for them leaves to its first worker to
  // create.
  int32_t toCreate = 0;
  int32_t limit = 0;           // threads at work that the workers keep to, set at the start
  int32_t busy = 0;            // workers inside a task
  int32_t idle = 0;            // workers waiting for work
  bool stopping = false;       // the workers are to end after their tasks
  bool closed = false;         // shut down: never started again
  WorkSource *first = nullptr; // the sources offered, oldest first
  // Callers at work (CallerScope); read by workers under the lock, changed without it.
  std::atomic<int32_t> callers{0};
  // Set once workers exist, so that CallerScope need not take the lock to know.
  std::atomic<bool> started{false};
  int32_t limitForTesting = 0;
  uint64_t tasksRun = 0;    // tasks that workers took since FailTaskAllocation
  uint64_t failingTask = 0; // FailTaskAllocation's setting
  uint64_t failingAttempt = 0;
  bool failingPreparation = false; // FailWorkerPreparation's setting
  uint64_t generation = 0;         // forks whose child this process is
};

// Constant-initialized and never destroyed: usable until the process's very end, whatever
// order the exit runs the library's destructors in.
PoolState pool;

} // namespace

// The pool's view of a source's private link.
struct PoolAccess {
  static WorkSource *&Next(WorkSource &source) { return source.next_; }
};

namespace {

void *WorkerMain(void *);
void CreateRest();

bool MayStartTask() {
  return pool.callers.load(std::memory_order_relaxed) + pool.busy < pool.limit;
}

bool TakeAny(WorkSource *&taken, uint32_t &task) {
  for (WorkSource *source = pool.first; source != nullptr; source = PoolAccess::Next(*source)) {
    if (source->Take(task)) {
      taken = source;
      return true;
    }
  }
  return false;
}

void *WorkerMain(void *) {
  WorkerSlot slot;
  pthread_mutex_lock(&pool.lock);
  CreateRest();
  const bool failing = pool.failingPreparation;
  const Preparation prepare = pool.prepare;
  pthread_mutex_unlock(&pool.lock);
  if (failing) heap::FailAllocationAt(1);
  prepare(slot);
  if (failing) heap::FailAllocationAt(0);
  pthread_mutex_lock(&pool.lock);
  ++pool.prepared;
  pthread_cond_signal(&pool.ready);
  while (!pool.stopping) {
    WorkSource *source = nullptr;
    uint32_t task = 0;
    if (MayStartTask() && TakeAny(source, task)) {
      ++pool.busy;
      ++pool.tasksRun;
      const bool failingTask = pool.failingTask == kEveryTask || pool.tasksRun == pool.failingTask;
      const uint64_t failing = failingTask ? pool.failingAttempt : 0;
      const bool wake = pool.idle > 0 && MayStartTask() && source->MoreWaiting();
      pthread_mutex_unlock(&pool.lock);
      // Signalled without the lock, so that the woken worker need not wait for it; a
      // worker that misses it takes the task at its next look.
      if (wake) pthread_cond_signal(&pool.work);
      if (failing != 0) heap::FailAllocationAt(failing);
      source->Run(task, slot);
      if (failing != 0) heap::FailAllocationAt(0);
      pthread_mutex_lock(&pool.lock);
      --pool.busy;
      source->Finish(task);
      continue;
    }
    ++pool.idle;
    pthread_cond_wait(&pool.work, &pool.lock);
    --pool.idle;
  }
  // The block goes to the thread that stops the pool, which gives it back once no worker
  // runs any more.
  if (slot.block != nullptr) {
    heap::Disown(slot.block);
    pool.ended[pool.endedCount++] = slot;
  }
  pthread_mutex_unlock(&pool.lock);
  return nullptr;
}

// Under the lock: maps the region for count stacks; false, mapping nothing, when it cannot.
bool MapWorkerStacks(WorkerStacks &layout, int32_t count) {
  const long page = sysconf(_SC_PAGESIZE);
  pthread_attr_t defaults;
  if (page <= 0 || pthread_getattr_default_np(&defaults) != 0) return false;
  size_t size = 0;
  const bool known = pthread_attr_getstacksize(&defaults, &size) == 0;
  pthread_attr_destroy(&defaults);
  if (!known || size < static_cast<size_t>(PTHREAD_STACK_MIN)) return false;
  layout.guard = static_cast<size_t>(page);
  layout.size = (size + layout.guard - 1) / layout.guard * layout.guard;
  const size_t length = static_cast<size_t>(count) * (layout.guard + layout.size);
  void *region = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) return false;
  pool.stacks = static_cast<char *>(region);
  pool.stacksLength = length;
  return true;
}

void UnmapWorkerStacks() {
  if (pool.stacks != nullptr) munmap(pool.stacks, pool.stacksLength);
  pool.stacks = nullptr;
  pool.stacksLength = 0;
}

// Under the lock: creates the next worker, on its stack of the region when there is one.
bool CreateWorker(const WorkerStacks &layout) {
  pthread_t &handle = pool.workers[pool.workerCount];
  if (pool.stacks == nullptr) return pthread_create(&handle, nullptr, WorkerMain, nullptr) == 0;
  char *stack = pool.stacks + static_cast<size_t>(pool.workerCount) * (layout.guard + layout.size) +
                layout.guard;
  if (mprotect(stack, layout.size, PROT_READ | PROT_WRITE) != 0) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool created = pthread_attr_setstack(&attributes, stack, layout.size) == 0 &&
                       pthread_create(&handle, &attributes, WorkerMain, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return created;
}

// Under the lock, on a worker (whose signals are all blocked, as its threads' are then): the
// workers that the start left to it, unless the pool is stopping meanwhile.
void CreateRest() {
  while (pool.toCreate > 0 && !pool.stopping) {
    if (!CreateWorker(pool.layout)) {
      pool.toCreate = 0;
      break;
    }
    ++pool.workerCount;
    --pool.toCreate;
  }
}

// Under the lock: starts the workers of the limit, as many as can be started, each made
// ready with prepare, and with ready set waits until each is.
void StartWorkers(Preparation prepare, bool ready) {
  int32_t limit = pool.limitForTesting != 0 ? pool.limitForTesting : threads::ThreadLimit();
  if (limit > kMostThreads) limit = kMostThreads;
  pool.limit = limit;
  // The workers start with every signal blocked; this thread's mask is put back after.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pool.prepared = 0;
  pool.prepare = prepare;
  pool.layout = WorkerStacks{};
  if (limit > 1) MapWorkerStacks(pool.layout, limit - 1);
  // A start that does not wait for its workers creates the first alone, which creates the
  // others (CreateRest): the caller goes on at once, rather than after a system call per
  // thread.
  const int32_t here = ready ? limit - 1 : (limit > 1 ? 1 : 0);
  while (pool.workerCount < here && CreateWorker(pool.layout)) ++pool.workerCount;
  pool.toCreate = pool.workerCount > 0 ? limit - 1 - pool.workerCount : 0;
  if (pool.workerCount == 0) UnmapWorkerStacks();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  while (ready && pool.prepared < pool.workerCount) pthread_cond_wait(&pool.ready, &pool.lock);
  if (pool.workerCount > 0) pool.started.store(true, std::memory_order_relaxed);
}

// Stops every worker and waits for their ends, then gives their slots' blocks back; closed
// or not, the pool can be started again only when reopen is set.
void StopWorkers(bool reopen) {
  pthread_mutex_lock(&pool.lock);
  if (!reopen) pool.closed = true;
  if (pool.stopping) { // another thread is stopping them
    pthread_mutex_unlock(&pool.lock);
    return;
  }
  pool.stopping = true;
  pthread_cond_broadcast(&pool.work);
  const int32_t count = pool.workerCount;
  pthread_mutex_unlock(&pool.lock);
  // Offer starts no workers while the pool is stopping, so the handles stay as they are.
  for (int32_t i = 0; i < count; ++i) pthread_join(pool.workers[i], nullptr);
  // Memory given back to the system while other threads of the process run costs each of
  // them (every processor that runs one must forget the pages), and the workers would give
  // theirs back one after another: so the blocks go back only now, when they have ended.
  for (int32_t i = 0; i < pool.endedCount; ++i) {
    heap::Adopt(pool.ended[i].block);
    pool.ended[i].release(pool.ended[i].block);
  }
  UnmapWorkerStacks();
  pthread_mutex_lock(&pool.lock);
  pool.endedCount = 0;
  pool.workerCount = 0;
  pool.toCreate = 0;
  pool.started.store(false, std::memory_order_relaxed);
  pool.stopping = false;
  pthread_mutex_unlock(&pool.lock);
}

} // namespace

PoolLock::PoolLock() {
  pthread_mutex_lock(&pool.lock);
}

PoolLock::~PoolLock() {
  pthread_mutex_unlock(&pool.lock);
}

PoolTryLock::PoolTryLock() : held_(pthread_mutex_trylock(&pool.lock) == 0) {}

PoolTryLock::~PoolTryLock() {
  if (held_) pthread_mutex_unlock(&pool.lock);
}

PoolUnlock::PoolUnlock() {
  pthread_mutex_unlock(&pool.lock);
}

PoolUnlock::~PoolUnlock() {
  pthread_mutex_lock(&pool.lock);
}

CallerScope::CallerScope() : counted_(pool.started.load(std::memory_order_relaxed)) {
  if (counted_) pool.callers.fetch_add(1, std::memory_order_relaxed);
}

void CallerScope::Count() {
  if (!counted_) pool.callers.fetch_add(1, std::memory_order_relaxed);
  counted_ = true;
}

CallerScope::~CallerScope() {
  Leave();
}

void CallerScope::Leave() {
  if (counted_) pool.callers.fetch_sub(1, std::memory_order_relaxed);
  counted_ = false;
}

int32_t Limit() {
  PoolLock lock;
  return pool.limitForTesting != 0 ? pool.limitForTesting : threads::ThreadLimit();
}

bool Offer(WorkSource &source, uint32_t readyTasks, Preparation prepare, bool ready) {
  bool startedOne = false;
  {
    PoolLock lock;
    if (pool.closed || pool.stopping) return false;
    if (pool.workerCount == 0) {
      StartWorkers(prepare, ready);
      startedOne = !ready && pool.workerCount > 0;
    }
    if (pool.workerCount == 0) return false;
    // Newest last, so that the oldest write's tasks go first.
    WorkSource **link = &pool.first;
    while (*link != nullptr) link = &PoolAccess::Next(**link);
    PoolAccess::Next(source) = nullptr;
    *link = &source;
    TasksReady(readyTasks);
  }
  // A new thread waits for its maker's processor, which the system gives it only when the
  // maker pauses: for as long as the caller stays busy (milliseconds) when it goes straight
  // on. A moment's sleep lets the first worker start, and make the others. (Not a cancellation
  // point: the calls that offer work reach none.)
  if (startedOne) {
    NoCancellation noCancellation;
    const timespec moment{0, 1000};
    nanosleep(&moment, nullptr);
  }
  return true;
}

uint64_t Generation() {
  return pool.generation;
}

void Withdraw(WorkSource &source) {
  for (WorkSource **link = &pool.first; *link != nullptr; link = &PoolAccess::Next(**link)) {
    if (*link == &source) {
      *link = PoolAccess::Next(source);
      return;
    }
  }
}

void TaskReady() {
  if (pool.idle > 0 && MayStartTask()) pthread_cond_signal(&pool.work);
}

void TasksReady(uint32_t count) {
  // Waking a worker costs the waker and the lock; one that finds nothing to do, more.
  int64_t wake = pool.limit - pool.busy - pool.callers.load(std::memory_order_relaxed);
  if (wake > pool.idle) wake = pool.idle;
  if (wake > count) wake = count;
  for (int64_t i = 0; i < wake; ++i) pthread_cond_signal(&pool.work);
}

void Wait(pthread_cond_t &cond) {
  pthread_cond_wait(&cond, &pool.lock);
}

bool WaitUntil(pthread_cond_t &cond, const timespec &deadline) {
  return pthread_cond_timedwait(&cond, &pool.lock, &deadline) == 0;
}

void Shutdown() {
  StopWorkers(false);
}

void BeforeFork() {
  pthread_mutex_lock(&pool.lock);
}

void AfterForkInParent() {
  pthread_mutex_unlock(&pool.lock);
}

void AfterForkInChild() {
  // The lock and the condition variable may be in any state that the parent's threads
  // left them in; the child has none of those threads, so they start afresh.
  pthread_mutex_init(&pool.lock, nullptr);
  pthread_cond_init(&pool.work, nullptr);
  pthread_cond_init(&pool.ready, nullptr);
  pool.workerCount = 0;
  pool.toCreate = 0;
  pool.endedCount = 0;
  // The region stays mapped: the C library keeps what it made for the parent's threads,
  // which the child does not have, on their stacks.
  pool.stacks = nullptr;
  pool.stacksLength = 0;
  pool.prepared = 0;
  pool.busy = 0;
  pool.idle = 0;
  pool.stopping = false;
  pool.first = nullptr;
  ++pool.generation;
  pool.callers.store(0, std::memory_order_relaxed);
  pool.started.store(false, std::memory_order_relaxed);
}

void SetLimitForTesting(int32_t limit) {
  StopWorkers(true);
  PoolLock lock;
  pool.limitForTesting = limit;
}

void FailTaskAllocation(uint64_t task, uint64_t attempt) {
  PoolLock lock;
  pool.tasksRun = 0;
  pool.failingTask = attempt != 0 ? task : 0;
  pool.failingAttempt = attempt;
}

void FailWorkerPreparation(bool fail) {
  PoolLock lock;
  pool.failingPreparation = fail;
}

uint64_t TasksRun() {
  PoolLock lock;
  return pool.tasksRun;
}

int32_t WorkerCount() {
  PoolLock lock;
  return pool.workerCount;
}

} // namespace velk::pool
