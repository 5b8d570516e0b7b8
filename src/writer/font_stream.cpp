// font_stream.cpp - the one task of a font file's stream, and the calls that take and
// release it.
//
// The task's state moves under the pool's lock from waiting to running (on a worker) and
// then to made or left (memory ran out on the worker), or from waiting to left when a
// write or the release comes first. The worker writes the stream without the lock while
// the task runs; others read it only after the lock showed it made. The pool's generation
// tells a child of a fork from the process whose worker took the task.
#include "writer/font_stream.h"

#include "base/heap.h"
#include "base/worker_pool.h"
#include "flate/zlib_stream.h"
#include "writer/contents_prefetch.h"

#include <new>
#include <pthread.h>

namespace velk::writer {

namespace {

enum StreamState : uint8_t { kWaiting, kRunning, kMade, kLeft };

} // namespace

class FontStream final : public pool::WorkSource {
public:
  FontStream(const uint8_t *data, uint32_t length) : data_(data), length_(length) {
    pthread_cond_init(&finished_, nullptr);
  }

  bool Take(uint32_t &task) override {
    if (state_ != kWaiting) return false;
    state_ = kRunning;
    task = 0;
    return true;
  }

  void Run(uint32_t, pool::WorkerSlot &slot) override {
    if (slot.block == nullptr) ContentsPrefetch::PrepareWorker(slot);
    if (slot.block == nullptr) return;
    const uint32_t areaSize = flate::CompressionAreaSize(length_);
    auto *area = static_cast<uint8_t *>(heap::AllocateZeroed(areaSize));
    if (area == nullptr) return;
    const int32_t made = flate::CompressToZlib(*static_cast<flate::EncoderState *>(slot.block),
                                               area, areaSize, data_, length_);
    if (made > 0 && static_cast<uint32_t>(made) < areaSize) {
      void *kept = heap::Resize(area, static_cast<size_t>(made));
      if (kept != nullptr) area = static_cast<uint8_t *>(kept);
    }
    heap::Disown(area); // the thread that releases the font gives it back
    stream_ = area;
    streamLength_ = made;
  }

  void Finish(uint32_t) override {
    state_ = stream_ != nullptr ? kMade : kLeft;
    pool::Withdraw(*this);
    pthread_cond_broadcast(&finished_);
  }

  const uint8_t *data_;
  uint32_t length_;
  uint64_t generation_ = 0;
  StreamState state_ = kWaiting;
  uint8_t *stream_ = nullptr; // the worker's, then read-only once made
  int32_t streamLength_ = 0;
  pthread_cond_t finished_;
};

FontStream *StartFontStream(const uint8_t *data, size_t length) {
  if (length < kFontStreamThreshold || length > INT32_MAX || pool::Limit() <= 1) return nullptr;
  void *room = heap::Allocate(sizeof(FontStream));
  if (room == nullptr) return nullptr;
  auto *stream = new (room) FontStream(data, static_cast<uint32_t>(length));
  {
    pool::PoolLock lock;
    stream->generation_ = pool::Generation();
  }
  // The pool starts without waiting for its workers: the caller goes on with its pages.
  if (!pool::Offer(*stream, 1, ContentsPrefetch::PrepareWorker, false)) {
    pthread_cond_destroy(&stream->finished_);
    stream->~FontStream();
    heap::Release(room);
    return nullptr;
  }
  return stream;
}

bool TakeFontStream(FontStream *stream, const uint8_t **data, int32_t *length) {
  if (stream == nullptr) return false;
  pool::PoolLock lock;
  const bool here = stream->generation_ == pool::Generation();
  if (stream->state_ == kWaiting) {
    if (here) pool::Withdraw(*stream);
    stream->state_ = kLeft;
  }
  // A worker of this process finishes its task; one of the parent of a fork never does.
  while (here && stream->state_ == kRunning) pool::Wait(stream->finished_);
  if (stream->state_ != kMade) return false;
  *data = stream->stream_;
  *length = stream->streamLength_;
  return true;
}

void ReleaseFontStream(FontStream *stream) {
  if (stream == nullptr) return;
  // Waiting for a worker is a cancellation point that no call but a write's file operations
  // may reach.
  pool::NoCancellation noCancellation;
  bool here;
  {
    pool::PoolLock lock;
    here = stream->generation_ == pool::Generation();
    if (stream->state_ == kWaiting) {
      if (here) pool::Withdraw(*stream);
      stream->state_ = kLeft;
    }
    while (here && stream->state_ == kRunning) pool::Wait(stream->finished_);
  }
  if (stream->state_ == kMade) {
    heap::Adopt(stream->stream_);
    heap::Release(stream->stream_);
  }
  // In the child of a fork the condition variable may hold the parent's waiters: it is left
  // as it is.
  if (here) pthread_cond_destroy(&stream->finished_);
  stream->~FontStream();
  heap::Release(stream);
}

} // namespace velk::writer
