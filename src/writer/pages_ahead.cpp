// pages_ahead.cpp - the tasks of the pages compressed ahead of a write, and the calls that
// offer, settle, take and release them; VELK_CompressAhead.
//
// Each page is one task. The caller fills a task in, without the lock, beyond the ones that
// the workers can see, and then counts it among them, with an atomic store that a worker's
// look at the count sees. It takes the lock only to wake a worker when none is at its pages,
// and then only if the lock is free: the caller, drawing, never waits for workers busy under
// it (a thread that waits for a lock sleeps, and waking it costs more than a page takes to
// draw); a worker that holds it takes the page at its next look. A task's state moves under the
// lock from waiting to running (on a worker) and then to made or left (memory ran out on the
// worker), and from made to taken when a write takes the stream. The worker writes the task's
// stream without the lock while the task runs; others read it only after the lock showed it made,
// or once the pages are settled (no worker runs any of them then). The tasks lie in chunks that
// never move, each twice as large as the one before, so that a worker's task stays where it is
// while the caller fills in more. The pool's generation tells a child of a fork from the process
// whose workers took the tasks.
#include "writer/pages_ahead.h"

#include "base/heap.h"
#include "base/worker_pool.h"
#include "document/extension.h"
#include "writer/contents_prefetch.h"

#include <atomic>
#include <new>
#include <pthread.h>

namespace velk::writer {

using document::DocObject;

namespace {

enum PageState : uint8_t { kWaiting, kRunning, kMade, kLeft, kTaken };

struct PageTask {
  const DocObject *object;
  size_t length;         // the text's length when the page was offered
  ContentsStream stream; // the worker's once made; null data: the text goes plain
  PageState state;       // under the pool's lock
  bool made;             // set by the worker that runs the task: the stream is made
};

// Chunk k holds kFirstChunk << k tasks, from index kFirstChunk * (2^k - 1) on; 26 chunks
// hold more tasks than a 32-bit index counts.
constexpr uint32_t kFirstChunk = 64;
constexpr int kChunks = 26;

int ChunkOf(uint32_t index, uint32_t *offset) {
  const uint64_t n = uint64_t{index} / kFirstChunk + 1;
  const int k = 63 - __builtin_clzll(n);
  *offset =
      static_cast<uint32_t>(uint64_t{index} - uint64_t{kFirstChunk} * ((uint64_t{1} << k) - 1));
  return k;
}

} // namespace

class PagesAhead final : public pool::WorkSource {
public:
  PagesAhead() { pthread_cond_init(&finished_, nullptr); }

  PageTask &At(uint32_t index) {
    uint32_t offset;
    const int k = ChunkOf(index, &offset);
    return chunks_[k][offset];
  }

  bool Take(uint32_t &task) override {
    if (nextTake_ >= filled_.load(std::memory_order_acquire)) return false;
    task = nextTake_++;
    At(task).state = kRunning;
    ++running_;
    return true;
  }

  // The worker that takes a page wakes another for the pages still waiting, so that the
  // caller wakes one only when none of its pages is being made.
  bool MoreWaiting() override { return nextTake_ < filled_.load(std::memory_order_acquire); }

  void Run(uint32_t task, pool::WorkerSlot &slot) override {
    PageTask &t = At(task);
    ContentsStream stream;
    t.made = ContentsPrefetch::CompressOnWorker(*t.object, slot, stream);
    if (t.made) t.stream = stream; // the write, or the release, gives it back
    // The page's text was counted when it was offered; now its stream is, if any. (A stream
    // a few bytes longer than its text makes the difference wrap around: the count grows.)
    const uint64_t kept = t.made ? static_cast<uint64_t>(stream.length) : 0;
    held_.fetch_sub(t.length - kept, std::memory_order_relaxed);
  }

  void Finish(uint32_t task) override {
    PageTask &t = At(task);
    t.state = t.made ? kMade : kLeft;
    --running_;
    if (running_ == 0 && waiting_) pthread_cond_broadcast(&finished_);
  }

  // Under the lock: in the child of a fork, the pages that the parent's workers were making
  // never come, the source is offered to none of the child's workers, and the condition
  // variable may hold the parent's waiters.
  void CatchUp() {
    const uint64_t now = pool::Generation();
    if (generation_ == now) return;
    generation_ = now;
    const uint32_t filled = filled_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < filled; ++i)
      if (At(i).state == kRunning) {
        At(i).state = kLeft;
        held_.fetch_sub(At(i).length, std::memory_order_relaxed);
      }
    running_ = 0;
    offered_ = false;
    pthread_cond_init(&finished_, nullptr);
  }

  // Under the lock, with cancellation disabled: withdraws the source and waits for the pages
  // being made.
  void Quiesce() {
    CatchUp();
    if (offered_) pool::Withdraw(*this);
    offered_ = false;
    while (running_ > 0) {
      waiting_ = true;
      pool::Wait(finished_);
    }
    waiting_ = false;
  }

  PageTask *chunks_[kChunks] = {};
  // Tasks filled in: stored by the caller alone, read by the workers under the lock.
  std::atomic<uint32_t> filled_{0};
  // At most the bytes of the streams of the pages offered and not taken by a write: their
  // streams' lengths once made, their texts' until then. A measure, kept without the lock.
  std::atomic<uint64_t> held_{0};
  uint32_t nextTake_ = 0; // under the lock: the first task that no worker has taken
  uint32_t running_ = 0;  // under the lock: tasks that workers are running
  uint64_t generation_ = 0;
  bool offered_ = false; // the caller's: the source is offered to the workers
  bool refused_ = false; // the caller's: the pool has no workers; nothing more is offered
  bool waiting_ = false; // under the lock: a caller waits for the running tasks
  pthread_cond_t finished_;
};

PagesAhead *StartPagesAhead() {
  if (pool::Limit() <= 1) return nullptr;
  void *room = heap::Allocate(sizeof(PagesAhead));
  if (room == nullptr) return nullptr;
  auto *ahead = new (room) PagesAhead();
  {
    pool::PoolLock lock;
    ahead->generation_ = pool::Generation();
  }
  // The pool starts now, without waiting for its workers, so that they are ready when the
  // pages come.
  ahead->offered_ = pool::Offer(*ahead, 0, ContentsPrefetch::PrepareWorker, false);
  ahead->refused_ = !ahead->offered_;
  return ahead;
}

void OfferPage(PagesAhead &ahead, const DocObject &page) {
  if (ahead.refused_ || page.text == nullptr || page.textLength < kPageAheadThreshold) return;
  if (ahead.held_.load(std::memory_order_relaxed) + page.textLength > kPagesAheadHeld) return;
  const uint32_t filled = ahead.filled_.load(std::memory_order_relaxed);
  if (filled == UINT32_MAX) return;
  // Workers read neither a task nor its chunk's place before the task is counted.
  uint32_t offset;
  const int k = ChunkOf(filled, &offset);
  if (ahead.chunks_[k] == nullptr) {
    ahead.chunks_[k] =
        static_cast<PageTask *>(heap::Allocate(sizeof(PageTask) * (size_t{kFirstChunk} << k)));
    if (ahead.chunks_[k] == nullptr) return;
  }
  ahead.chunks_[k][offset] = PageTask{&page, page.textLength, ContentsStream{}, kWaiting, false};
  ahead.held_.fetch_add(page.textLength, std::memory_order_relaxed);
  ahead.filled_.store(filled + 1, std::memory_order_release);
  if (ahead.offered_) {
    pool::PoolTryLock lock;
    if (!lock.Held()) return;
    ahead.CatchUp();
    if (ahead.offered_) {
      // With no page of the document running, no worker is there to wake another.
      if (ahead.running_ == 0) pool::TaskReady();
      return;
    }
  }
  {
    pool::PoolLock lock;
    ahead.CatchUp();
  }
  // The pool starts without waiting for its workers: the caller goes on with its pages.
  if (pool::Offer(ahead, 1, ContentsPrefetch::PrepareWorker, false))
    ahead.offered_ = true;
  else
    ahead.refused_ = true;
}

void SettlePages(PagesAhead &ahead) {
  pool::PoolLock lock;
  ahead.Quiesce();
  // The pages that no worker took are the write's; those offered later are the workers'.
  ahead.nextTake_ = ahead.filled_.load(std::memory_order_relaxed);
}

bool MadePages::Has(const DocObject &object) {
  if (ahead_ == nullptr) return false;
  const uint32_t filled = ahead_->filled_.load(std::memory_order_relaxed);
  while (next_ < filled && ahead_->At(static_cast<uint32_t>(next_)).object->number < object.number)
    ++next_;
  if (next_ >= filled) return false;
  const PageTask &t = ahead_->At(static_cast<uint32_t>(next_));
  return t.object == &object && t.state == kMade && t.length == object.textLength;
}

bool MadePages::Take(const DocObject &object, ContentsStream &stream) {
  if (!Has(object)) return false;
  PageTask &t = ahead_->At(static_cast<uint32_t>(next_));
  heap::Adopt(t.stream.data);
  stream = t.stream;
  ahead_->held_.fetch_sub(static_cast<uint64_t>(t.stream.length), std::memory_order_relaxed);
  t.stream = ContentsStream{};
  t.state = kTaken;
  return true;
}

void ReleasePagesAhead(PagesAhead *ahead) {
  if (ahead == nullptr) return;
  // Waiting for a worker is a cancellation point that no call but a write's file operations
  // may reach.
  pool::NoCancellation noCancellation;
  {
    pool::PoolLock lock;
    ahead->Quiesce();
  }
  const uint32_t filled = ahead->filled_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < filled; ++i) {
    PageTask &t = ahead->At(i);
    if (t.state != kMade || t.stream.data == nullptr) continue;
    heap::Adopt(t.stream.data);
    heap::Release(t.stream.data);
  }
  for (PageTask *chunk : ahead->chunks_) heap::Release(chunk);
  pthread_cond_destroy(&ahead->finished_);
  ahead->~PagesAhead();
  heap::Release(ahead);
}

} // namespace velk::writer

extern "C" VELK_API int32_t VELK_CompressAhead(VELK_Document *doc, int32_t flag) {
  using namespace velk;
  if (!document::CheckHandle(doc)) return VELK_ERR_HANDLE;
  if (flag == 0) {
    if (doc->extension != nullptr) doc->extension->aheadOn = false;
    return VELK_OK;
  }
  document::Extension *ext = document::ExtensionOf(*doc);
  if (ext == nullptr) return VELK_ERR_HANDLE;
  if (ext->ahead == nullptr) {
    ext->ahead = writer::StartPagesAhead();
    // Without workers there is nothing to do ahead; without memory, the call failed.
    if (ext->ahead == nullptr) return pool::Limit() <= 1 ? VELK_OK : VELK_ERR_HANDLE;
  }
  ext->aheadOn = true;
  return VELK_OK;
}
