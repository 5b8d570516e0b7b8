// contents_prefetch.h - the contents streams of one write, compressed ahead of the
// forward pass by the pool's workers while the writer goes on.
//
// A write whose document has enough contents text for it to pay offers its compressed
// contents objects to the worker pool as tasks, in the order of the chain. Workers take
// them in that order, at most a few per thread ahead of the object that the writer is at,
// so that the streams waiting to be written stay bounded by the threads, not by the
// document. The writer takes each block in turn: a stream that a worker made is written
// as it is; a page that no worker has taken yet the writer compresses itself, with a
// record leased for that compression, as a write without workers does; a page whose worker could
// not get memory is left to the writer too. While the page it is at is still being compressed by a
// worker, the writer compresses the next page that nobody has taken rather than wait, so that the
// calling thread works as one of the threads. Where the writer itself cannot get memory, the write
// fails, as it does without workers. While the writer compresses a long stream of its own (an
// embedded font file), the workers go on with pages beyond their usual reach, in proportion to
// that stream's length, so that the pages are ready when the writer comes to them. Each stream is
// made by the same code from the same text, so the file is byte for byte the one that a write
// without workers makes.
#ifndef VELK_WRITER_CONTENTS_PREFETCH_H
#define VELK_WRITER_CONTENTS_PREFETCH_H

#include "base/worker_pool.h"
#include "writer/pages_ahead.h"
#include "writer/pdf_writer.h"

#include <pthread.h>

namespace velk::writer {

class ContentsPrefetch final : public pool::WorkSource {
public:
  // Offers doc's compressed contents that are not made already to the pool when there are
  // at least two of them, with at least the threshold's bytes of text between them, and
  // the thread limit is above 1. Otherwise, or when the pool has no workers or the memory
  // for the tasks cannot be had, nothing is offered and every block is made by the writer.
  ContentsPrefetch(const document::Document &doc, MadePages made);
  // Stops the workers from taking more of the write's pages, waits for those that they
  // are compressing, and releases every stream not written: Release.
  ~ContentsPrefetch();
  // The same at once, for a write that is cancelled (its destructor never runs then);
  // once released, the prefetch offers nothing and is released already.
  void Release();
  ContentsPrefetch(const ContentsPrefetch &) = delete;
  ContentsPrefetch &operator=(const ContentsPrefetch &) = delete;

  // Writes the block of a compressed contents object; objects come in the chain's order.
  bool WriteNext(OutputStream &out, const document::DocObject &object);

  // While the writer compresses a stream of length bytes of its own, workers may take pages
  // ahead of it up to kReachPerStreamByte times as many bytes of text, beyond their usual
  // reach; LengthenReach(0) when the stream is done.
  void LengthenReach(uint64_t length);

  bool Take(uint32_t &task) override;
  void Run(uint32_t task, pool::WorkerSlot &slot) override;
  void Finish(uint32_t task) override;
  // Makes a worker's encoder record, kept until the worker ends.
  static void PrepareWorker(pool::WorkerSlot &slot);
  // On a worker: compresses the contents object into stream with the worker's record (made
  // now if it could not be made at the start), kept at the stream's length and disowned for
  // the thread that takes it over. False when memory ran out: the page is left to the writer.
  static bool CompressOnWorker(const document::DocObject &object, pool::WorkerSlot &slot,
                               ContentsStream &stream);

private:
  struct Task;

  pool::CallerScope caller_;
  Task *tasks_ = nullptr; // one per compressed contents object; null: nothing offered
  uint32_t count_ = 0;
  uint32_t nextBlock_ = 0;  // the writer's own: the task of its next block
  uint32_t writerAt_ = 0;   // under the lock: the task whose block the writer is at
  uint32_t nextTake_ = 0;   // the first task not taken by a worker or the writer
  uint32_t ahead_ = 0;      // tasks at most from writerAt_ that workers may take
  uint32_t running_ = 0;    // tasks that workers are running
  uint32_t waitingFor_ = 0; // the task whose end the writer waits for, plus 1; 0: none
  uint64_t reach_ = 0;      // under the lock: bytes of text ahead that workers may take too
  bool withdrawn_ = false;
  int cancelState_ = 0;     // the caller's cancellation state, given back at the end
  pthread_cond_t finished_; // the writer waits here for the workers' tasks
};

// Bytes of page text that workers may take ahead of the writer per byte of a stream that the
// writer compresses meanwhile: a font file takes about three times as long a byte to compress
// as page text, and the workers are many. The streams of the pages taken so are kept at their
// length, so that they hold less than the font file does.
constexpr uint64_t kReachPerStreamByte = 32;

// Test seam: the least contents text, in bytes, that a document has for its write to use
// the pool; kDefaultPrefetchThreshold unless a test sets another.
extern const uint64_t kDefaultPrefetchThreshold;
void SetPrefetchThresholdForTesting(uint64_t bytes);
// Test seam: how long the writer waits for a worker's page before it makes the page
// itself, in nanoseconds (0: not at all); -1 for its own measure.
void SetPatienceForTesting(int64_t nanoseconds);

} // namespace velk::writer

#endif
