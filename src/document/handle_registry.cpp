// handle_registry.cpp - the documents that VELK_Init made and VELK_Done has not released.
//
// A handle is accepted exactly when it is in the registry, so the check reads nothing
// through the handle itself: an unmapped, unreadable, freed or forged pointer is told
// apart from a live document by its value alone, with no system call and no descriptor.
//
// The registry is a fixed table of buckets, chosen by a hash of the record's address;
// each bucket's chain runs through the records' registryNext fields, so registering
// takes no memory beyond the record. A bucket has its own lock and sits on a cache line
// of its own, so that threads working on different documents rarely meet on one. Only
// records in the registry are read, and only under their bucket's lock, which keeps
// VELK_Done on one thread from freeing a record that a look-up on another is reading.
//
// Most calls name the same document as the thread's call before. So each thread keeps
// the handle that it found last, with the number of releases made so far in the process
// when it found it: while no document has been released since, that handle is still in
// the registry, and it is accepted without taking a lock. A release by another thread
// that is not ordered before this call is a release during a call on the same document,
// which callers must not make.
#include "document/document.h"
#include "library_entry.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velk::document {

namespace {

constexpr unsigned kBucketBits = 10;
constexpr size_t kBuckets = size_t{1} << kBucketBits;

struct alignas(64) Bucket {
  std::mutex lock;
  Document *first = nullptr;
};

// Constant-initialized: usable by calls made before or during static construction.
Bucket buckets[kBuckets];

// Documents removed from the registry so far; on a cache line of its own.
alignas(64) std::atomic<uint64_t> releases{0};

// What a thread knows of the registry.
struct ThreadView {
  uint64_t lookups = 0;                // CheckHandle and UnregisterDocument calls
  const Document *lastFound = nullptr; // the handle that the thread found last
  uint64_t releasesThen = 0;           // releases as read before that look-up
};
// In the initial-exec model a thread reaches it with one instruction instead of a call into
// the loader, which the check on every call of the library would otherwise pay. Its 24
// bytes come from the static TLS block, which the C library keeps room in for libraries
// loaded later with dlopen.
__attribute__((tls_model("initial-exec"))) thread_local ThreadView view;

// Heap blocks are at least 16-byte aligned; multiplying by the golden ratio spreads
// neighbouring blocks over the whole table.
Bucket &BucketOf(const Document *doc) {
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(doc)) >> 4;
  return buckets[(key * 0x9E3779B97F4A7C15u) >> (64 - kBucketBits)];
}

} // namespace

void RegisterDocument(Document *doc) {
  InstallForkHandlers();
  Bucket &bucket = BucketOf(doc);
  std::lock_guard<std::mutex> hold(bucket.lock);
  doc->registryNext = bucket.first;
  bucket.first = doc;
}

bool UnregisterDocument(const Document *doc) {
  ++view.lookups;
  if (doc == nullptr) return false;
  Bucket &bucket = BucketOf(doc);
  std::lock_guard<std::mutex> hold(bucket.lock);
  for (Document **link = &bucket.first; *link != nullptr; link = &(*link)->registryNext) {
    if (*link == doc) {
      *link = doc->registryNext;
      // Counted before the record can be freed, so that no thread accepts it afterwards
      // from what it found before.
      releases.fetch_add(1, std::memory_order_release);
      return true;
    }
  }
  return false;
}

namespace {
// The look-up under the bucket's lock, out of line so that the common case before it
// needs no registers saved.
__attribute__((noinline)) bool FindAndRemember(const Document *doc, uint64_t releasesNow) {
  Bucket &bucket = BucketOf(doc);
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(bucket.lock);
    for (const Document *d = bucket.first; d != nullptr && !found; d = d->registryNext) {
      found = d == doc;
    }
  }
  if (found) {
    view.lastFound = doc;
    view.releasesThen = releasesNow;
  }
  return found;
}
} // namespace

bool CheckHandle(const Document *doc) {
  ThreadView &v = view;
  ++v.lookups;
  if (doc == nullptr) return false;
  const uint64_t releasesNow = releases.load(std::memory_order_acquire);
  if (doc == v.lastFound && releasesNow == v.releasesThen) return true;
  return FindAndRemember(doc, releasesNow);
}

uint64_t RegistryLookups() {
  return view.lookups;
}

void LockRegistry() {
  for (Bucket &bucket : buckets) bucket.lock.lock();
}

void UnlockRegistry() {
  for (Bucket &bucket : buckets) bucket.lock.unlock();
}

} // namespace velk::document
