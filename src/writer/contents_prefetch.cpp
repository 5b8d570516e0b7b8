// contents_prefetch.cpp - the tasks of one write and the writer's side of them.
//
// Each compressed contents object is one task. Its state moves, under the pool's lock,
// from waiting to taken (by the writer, or running on a worker), and a worker's from
// running to made (its stream, or its decision that the text goes plain) or left (to the
// writer, when memory ran out), unless the writer, tired of waiting, made the page itself
// meanwhile (then the worker drops its stream). A worker writes its task's stream without
// the lock while the task is running; the writer reads it only after the lock showed it
// made, so each stream passes from the worker to the writer through the lock.
#include "writer/contents_prefetch.h"

#include "base/heap.h"
#include "document/fonts.h"

#include <atomic>

namespace velk::writer {

using document::DocObject;
using document::Document;

namespace {

// Tasks that workers may take ahead of the writer, per thread of the limit: enough for
// every thread to have its next page ready when it finishes one, while the streams
// waiting for the writer stay a few per thread.
constexpr uint32_t kTasksAheadPerThread = 4;

// How long the writer, with nothing else to do, waits for a worker's page before it
// compresses the page itself: a worker that the system has set aside (more threads than
// free processors) must not hold up the whole file. 0.2 ms, plus 30 ns a byte of text
// (about 2.5 times what compressing it takes), so that a worker at work is seldom
// overtaken.
constexpr int64_t kPatienceNanoseconds = 200000;
constexpr int64_t kPatiencePerByte = 30;

// The settings that tests may change, in one record: 0 and -1 for the constants above.
struct PrefetchSettings {
  std::atomic<uint64_t> threshold{0};
  std::atomic<int64_t> patience{-1};
};
PrefetchSettings settings;

timespec Deadline(size_t textLength) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t set = settings.patience.load(std::memory_order_relaxed);
  const int64_t wait =
      set >= 0 ? set : kPatienceNanoseconds + kPatiencePerByte * static_cast<int64_t>(textLength);
  const int64_t nanoseconds = now.tv_nsec + wait % 1000000000;
  now.tv_sec += static_cast<time_t>(wait / 1000000000 + nanoseconds / 1000000000);
  now.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  return now;
}

enum TaskState : uint8_t { kWaiting, kTakenByWriter, kRunning, kMade, kLeft };

// The bytes of the font file streams that come before the first contents object of doc.
uint64_t FontFileBytesBeforePages(const Document &doc) {
  const document::Extension *ext = doc.extension;
  const DocObject *contents = document::FindObject(doc.firstObject, OBJ_CONTENTS);
  if (ext == nullptr || contents == nullptr) return 0;
  uint64_t bytes = 0;
  for (int32_t k = 0; k < ext->fontCount; ++k)
    if (ext->fonts[k]->parts[document::kFontFile]->number < contents->number) {
      size_t length;
      document::FontFileData(*ext->fonts[k], &length);
      bytes += length;
    }
  return bytes;
}

uint64_t Threshold() {
  const uint64_t set = settings.threshold.load(std::memory_order_relaxed);
  return set != 0 ? set : kDefaultPrefetchThreshold;
}

} // namespace

const uint64_t kDefaultPrefetchThreshold = 64 * 1024;

void SetPrefetchThresholdForTesting(uint64_t bytes) {
  settings.threshold.store(bytes, std::memory_order_relaxed);
}

void SetPatienceForTesting(int64_t nanoseconds) {
  settings.patience.store(nanoseconds, std::memory_order_relaxed);
}

struct ContentsPrefetch::Task {
  const DocObject *object;
  uint64_t textBefore;   // the text of the tasks before this one
  ContentsStream stream; // the worker's stream once made; the writer's thereafter
  TaskState state;       // under the pool's lock
  bool made;             // set by the thread that runs the task: the stream is made
  bool byWriter;         // run by the writer while it waited, so its block is the writer's
  bool stolen;           // the writer, tired of waiting, made the block itself
};

ContentsPrefetch::ContentsPrefetch(const Document &doc, MadePages made) {
  if (doc.compress == 0) return;
  uint64_t count = 0;
  uint64_t text = 0;
  MadePages counted = made;
  for (const DocObject *object = doc.firstObject; object; object = object->next) {
    if (object->kind != OBJ_CONTENTS || counted.Has(*object)) continue;
    ++count;
    text += object->textLength;
  }
  if (count < 2 || text < Threshold() || count > UINT32_MAX) return;
  // A pool that this write starts need not be ready before the write goes on when the writer
  // has a long font file to compress before the first page: the workers get ready meanwhile.
  const bool ready = FontFileBytesBeforePages(doc) < kDefaultPrefetchThreshold;
  const int32_t limit = pool::Limit();
  if (limit <= 1) return;
  tasks_ = static_cast<Task *>(heap::Allocate(static_cast<size_t>(count) * sizeof(Task)));
  if (tasks_ == nullptr) return; // the writer makes every block, as without workers
  count_ = static_cast<uint32_t>(count);
  uint32_t i = 0;
  uint64_t before = 0;
  for (const DocObject *object = doc.firstObject; object; object = object->next) {
    if (object->kind != OBJ_CONTENTS || made.Has(*object)) continue;
    tasks_[i++] = Task{object, before, ContentsStream{}, kWaiting, false, false, false};
    before += object->textLength;
  }
  ahead_ = kTasksAheadPerThread * static_cast<uint32_t>(limit);
  // Workers read the tasks until the end of this write, so the call must not end on the
  // way: cancellation is disabled here, and where the file's own system calls enable it,
  // the write's cleanup gives the tasks back first (Release).
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState_);
  pthread_condattr_t monotonic;
  pthread_condattr_init(&monotonic);
  pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
  pthread_cond_init(&finished_, &monotonic);
  pthread_condattr_destroy(&monotonic);
  // The writer is a caller at work: workers take tasks only beside it.
  caller_.Count();
  if (!pool::Offer(*this, ahead_ < count_ ? ahead_ : count_, PrepareWorker, ready)) {
    pthread_cond_destroy(&finished_);
    pthread_setcancelstate(cancelState_, nullptr);
    heap::Release(tasks_);
    tasks_ = nullptr;
    count_ = 0;
    return;
  }
}

ContentsPrefetch::~ContentsPrefetch() {
  Release();
}

void ContentsPrefetch::Release() {
  if (tasks_ == nullptr) {
    caller_.Leave();
    return;
  }
  {
    pool::PoolLock lock;
    withdrawn_ = true;
    pool::Withdraw(*this);
    while (running_ > 0) {
      waitingFor_ = UINT32_MAX;
      pool::Wait(finished_);
    }
    waitingFor_ = 0;
  }
  // After a failure, the streams that were made and not written.
  for (uint32_t i = 0; i < count_; ++i) {
    if (tasks_[i].state != kMade || tasks_[i].stream.data == nullptr) continue;
    if (!tasks_[i].byWriter) heap::Adopt(tasks_[i].stream.data);
    heap::Release(tasks_[i].stream.data);
  }
  pthread_cond_destroy(&finished_);
  heap::Release(tasks_);
  tasks_ = nullptr;
  count_ = 0;
  caller_.Leave();
  pthread_setcancelstate(cancelState_, nullptr);
}

bool ContentsPrefetch::WriteNext(OutputStream &out, const DocObject &object) {
  if (tasks_ == nullptr || nextBlock_ >= count_ || tasks_[nextBlock_].object != &object)
    return WriteContentsBlock(out, object, true);
  const uint32_t at = nextBlock_++;
  Task &task = tasks_[at];
  TaskState state;
  {
    pool::PoolLock lock;
    // The writer has moved on to this task, so one more may lie within the workers' reach.
    // Idle workers are woken once there is a task for each thread of the limit (or the last
    // ones), not for each task: a wake costs the writer a system call and the worker its
    // sleep, and the workers still have the rest of their reach to work on meanwhile.
    writerAt_ = at;
    const uint64_t reachEnd = uint64_t{at} + ahead_ < count_ ? uint64_t{at} + ahead_ : count_;
    if (nextTake_ < reachEnd &&
        (reachEnd - nextTake_ >= ahead_ / kTasksAheadPerThread || reachEnd == count_))
      pool::TasksReady(static_cast<uint32_t>(reachEnd - nextTake_));
    if (nextTake_ <= at) {
      nextTake_ = at + 1;
      task.state = kTakenByWriter;
    }
    bool waited = false;
    timespec deadline{};
    while (task.state == kRunning) {
      // Rather than wait for a worker, the writer compresses the next page that no one
      // has taken, as a worker would, but on a record leased for that compression.
      if (!withdrawn_ && nextTake_ < count_ && nextTake_ < uint64_t{at} + ahead_) {
        Task &later = tasks_[nextTake_++];
        later.state = kRunning;
        later.byWriter = true;
        {
          pool::PoolUnlock unlock;
          later.made = CompressContents(*later.object, later.stream, nullptr);
        }
        later.state = later.made ? kMade : kLeft;
        // Its own allocation failing fails the write, as it does without workers.
        if (!later.made) return false;
        continue;
      }
      if (!waited) deadline = Deadline(object.textLength);
      waited = true;
      waitingFor_ = at + 1;
      if (!pool::WaitUntil(finished_, deadline) && task.state == kRunning) {
        task.stolen = true; // the worker's stream, when it comes, is dropped
        task.state = kTakenByWriter;
      }
    }
    waitingFor_ = 0;
    state = task.state;
    if (state == kMade) task.state = kTakenByWriter; // its stream is released below
  }
  if (state == kMade) {
    if (!task.byWriter) heap::Adopt(task.stream.data);
    return WriteCompressedBlock(out, object, task.stream);
  }
  return WriteContentsBlock(out, object, true);
}

void ContentsPrefetch::LengthenReach(uint64_t length) {
  if (tasks_ == nullptr) return;
  pool::PoolLock lock;
  reach_ = length > UINT64_MAX / kReachPerStreamByte ? UINT64_MAX : length * kReachPerStreamByte;
  if (reach_ != 0) pool::TasksReady(count_ - nextTake_);
}

bool ContentsPrefetch::Take(uint32_t &task) {
  if (withdrawn_ || nextTake_ >= count_) return false;
  if (uint64_t{nextTake_} >= uint64_t{writerAt_} + ahead_ &&
      tasks_[nextTake_].textBefore - tasks_[writerAt_].textBefore >= reach_)
    return false;
  task = nextTake_++;
  tasks_[task].state = kRunning;
  ++running_;
  return true;
}

void ContentsPrefetch::Run(uint32_t task, pool::WorkerSlot &slot) {
  Task &t = tasks_[task];
  ContentsStream stream;
  t.made = CompressOnWorker(*t.object, slot, stream);
  if (t.made) t.stream = stream; // the writer releases it
}

bool ContentsPrefetch::CompressOnWorker(const DocObject &object, pool::WorkerSlot &slot,
                                        ContentsStream &stream) {
  if (slot.block == nullptr) PrepareWorker(slot); // its record could not be made before
  if (slot.block == nullptr ||
      !CompressContents(object, stream, static_cast<flate::EncoderState *>(slot.block)))
    return false;
  if (stream.data != nullptr) {
    // The area is larger than any stream; what waits for the writer is the stream alone.
    void *kept = heap::Resize(stream.data, static_cast<size_t>(stream.length));
    if (kept != nullptr) stream.data = static_cast<uint8_t *>(kept);
  }
  heap::Disown(stream.data);
  return true;
}

// The worker's encoder record, made when it starts and kept until it ends.
void ContentsPrefetch::PrepareWorker(pool::WorkerSlot &slot) {
  slot.block = flate::NewEncoderRecord();
  slot.release = [](void *record) {
    flate::ReleaseEncoderRecord(static_cast<flate::EncoderState *>(record));
  };
}

void ContentsPrefetch::Finish(uint32_t task) {
  Task &t = tasks_[task];
  if (!t.stolen) {
    t.state = t.made ? kMade : kLeft;
  } else if (t.made) { // the writer made the block itself: this stream is not wanted
    heap::Adopt(t.stream.data);
    heap::Release(t.stream.data);
    t.stream = ContentsStream{};
  }
  --running_;
  if (waitingFor_ == task + 1 || (waitingFor_ == UINT32_MAX && running_ == 0))
    pthread_cond_signal(&finished_);
}

} // namespace velk::writer
