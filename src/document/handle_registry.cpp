// handle_registry.cpp - the documents that VELK_Init made and VELK_Done has not released.
//
// A handle is accepted exactly when it is in the registry, so the check reads nothing
// through the handle itself: an unmapped, unreadable, freed or forged pointer is told
// apart from a live document by its value alone, with no system call and no descriptor.
//
// The registry is a hash table of chains, the bucket chosen by a hash of the record's
// address; each chain runs through the records' registryNext fields, so registering
// takes no memory beyond the record. The table grows and shrinks with the number of
// live documents, so that a chain holds about one record whatever their number: it has
// 2^bits buckets, bits at least 10, and is rebuilt with about two buckets per document
// when the documents outnumber the buckets or fall below an eighth of them. The table of
// 1,024 buckets is in static storage; larger ones are allocated, and a rebuild whose
// table cannot be allocated leaves the registry as it was (it works as before, with
// longer chains, and the next registration tries again), so that no call fails for it.
//
// Locks: 32 stripes, each on a cache line of its own; bucket i is guarded by stripe
// i mod 32, so that threads working on different documents rarely meet on one (a stripe
// is held for a few nanoseconds at a time). Few enough that a thread can hold them all,
// as a rebuild and the fork handler do, within what lock checkers follow. Only
// records in the registry are read, and only under their bucket's stripe, which keeps
// VELK_Done on one thread from freeing a record that a look-up on another is reading. A
// rebuild holds every stripe while it moves the records and installs the new table; a
// look-up reads which table is installed, takes the stripe of its bucket and then checks
// that the same table is still installed, and starts again when it is not. So no look-up
// reads a table that is being replaced or has been freed, and none allocates.
//
// Most calls name the same document as the thread's call before. So each thread keeps
// the handle that it found last, with the number of releases made so far in the process
// when it found it: while no document has been released since, that handle is still in
// the registry, and it is accepted without taking a lock. A release by another thread
// that is not ordered before this call is a release during a call on the same document,
// which callers must not make. A rebuild releases nothing and leaves that shortcut valid.
#include "base/heap.h"
#include "document/document.h"
#include "library_entry.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace velk::document {

namespace {

constexpr unsigned kMinimumBits = 10;
constexpr unsigned kStripeBits = 5;
constexpr size_t kStripes = size_t{1} << kStripeBits;

struct alignas(64) Stripe {
  std::mutex lock;
};

// The registry's state, constant-initialized: usable by calls made before or during
// static construction.
struct Registry {
  Stripe stripes[kStripes];
  Document *staticHeads[size_t{1} << kMinimumBits];

  // The installed table: its bucket heads and log2 of their number. Both change only
  // while every stripe is held, and are read without a lock only to find the stripe.
  std::atomic<Document **> heads; // staticHeads at first
  std::atomic<unsigned> bits{kMinimumBits};

  // Documents entered and removed so far, each on a cache line of its own. The number of
  // live documents is their difference.
  alignas(64) std::atomic<uint64_t> registrations{0};
  alignas(64) std::atomic<uint64_t> releases{0};

  // Set while a thread rebuilds the table, so that threads that find it due for a rebuild
  // at the same moment leave that to the one, rather than each allocating a table.
  std::atomic<bool> rebuilding{false};
};
Registry registry = {{}, {}, {registry.staticHeads}};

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
// neighbouring blocks over the whole table, whatever its size.
size_t BucketOf(const Document *doc, unsigned tableBits) {
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(doc)) >> 4;
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - tableBits));
}

// A bucket of the installed table with its stripe held; released on destruction.
class HeldBucket {
public:
  explicit HeldBucket(const Document *doc) {
    for (;;) {
      Document **table = registry.heads.load(std::memory_order_acquire);
      const unsigned tableBits = registry.bits.load(std::memory_order_acquire);
      const size_t bucket = BucketOf(doc, tableBits);
      stripe_ = &registry.stripes[bucket & (kStripes - 1)].lock;
      stripe_->lock();
      if (registry.heads.load(std::memory_order_relaxed) == table &&
          registry.bits.load(std::memory_order_relaxed) == tableBits) {
        head_ = &table[bucket];
        return;
      }
      stripe_->unlock(); // the table was rebuilt meanwhile
    }
  }
  ~HeldBucket() { stripe_->unlock(); }
  HeldBucket(const HeldBucket &) = delete;
  HeldBucket &operator=(const HeldBucket &) = delete;

  Document *&Head() { return *head_; }

private:
  std::mutex *stripe_;
  Document **head_;
};

uint64_t LiveDocuments() {
  // Read in this order, a release is never counted without its registration. Sequentially
  // consistent, as are the counts' updates and the rebuilding flag: a thread that changes
  // the count and finds another rebuilding relies on that one seeing the new count.
  const uint64_t released = registry.releases.load();
  return registry.registrations.load() - released;
}

// The bits of the table that suits live documents: about two buckets per document.
unsigned BitsFor(uint64_t live) {
  unsigned b = kMinimumBits;
  while (b < 48 && (uint64_t{1} << b) < 2 * live) ++b;
  return b;
}

// True when a table of 2^tableBits buckets should be rebuilt for live documents.
bool NeedsRebuild(uint64_t live, unsigned tableBits) {
  const uint64_t buckets = uint64_t{1} << tableBits;
  return live > buckets || (tableBits > kMinimumBits && live < buckets / 8);
}

// Rebuilds the table for the number of live documents, when it still needs that. The
// new table is allocated before any lock is taken; when that fails nothing changes, and
// the result is false.
bool RebuildTable() {
  const unsigned newBits = BitsFor(LiveDocuments());
  if (newBits == registry.bits.load(std::memory_order_relaxed)) return true;
  const size_t newBuckets = size_t{1} << newBits;
  Document **newHeads = registry.staticHeads;
  if (newBits != kMinimumBits) {
    newHeads = static_cast<Document **>(heap::AllocateZeroed(newBuckets * sizeof(Document *)));
    if (newHeads == nullptr) return false;
  }
  for (Stripe &stripe : registry.stripes) stripe.lock.lock();
  Document **oldHeads = registry.heads.load(std::memory_order_relaxed);
  const unsigned oldBits = registry.bits.load(std::memory_order_relaxed);
  // Another thread may have rebuilt the table meanwhile.
  const bool move = oldBits != newBits && NeedsRebuild(LiveDocuments(), oldBits);
  if (move) {
    if (newHeads == registry.staticHeads)
      std::memset(registry.staticHeads, 0, sizeof registry.staticHeads);
    for (size_t i = 0; i < (size_t{1} << oldBits); ++i) {
      for (Document *doc = oldHeads[i]; doc != nullptr;) {
        Document *next = doc->registryNext;
        Document *&head = newHeads[BucketOf(doc, newBits)];
        doc->registryNext = head;
        head = doc;
        doc = next;
      }
    }
    registry.heads.store(newHeads, std::memory_order_release);
    registry.bits.store(newBits, std::memory_order_release);
  }
  for (Stripe &stripe : registry.stripes) stripe.lock.unlock();
  Document **unused = move ? oldHeads : newHeads;
  if (unused != registry.staticHeads) heap::Release(unused);
  return true;
}

// Rebuilds unless another thread is rebuilding; that one looks again when it is done, so
// a count that changed meanwhile is not left with a table of the wrong size.
void Rebuild() {
  while (!registry.rebuilding.exchange(true)) {
    const bool made = RebuildTable();
    registry.rebuilding.store(false);
    if (!made || !NeedsRebuild(LiveDocuments(), registry.bits.load(std::memory_order_relaxed)))
      return;
  }
}

} // namespace

void RegisterDocument(Document *doc) {
  InstallForkHandlers();
  {
    HeldBucket bucket(doc);
    doc->registryNext = bucket.Head();
    bucket.Head() = doc;
    registry.registrations.fetch_add(1);
  }
  if (NeedsRebuild(LiveDocuments(), registry.bits.load(std::memory_order_relaxed))) Rebuild();
}

bool UnregisterDocument(const Document *doc) {
  ++view.lookups;
  if (doc == nullptr) return false;
  bool found = false;
  {
    HeldBucket bucket(doc);
    for (Document **link = &bucket.Head(); *link != nullptr; link = &(*link)->registryNext) {
      if (*link == doc) {
        *link = doc->registryNext;
        // Counted before the record can be freed, so that no thread accepts it afterwards
        // from what it found before.
        registry.releases.fetch_add(1);
        found = true;
        break;
      }
    }
  }
  if (found && NeedsRebuild(LiveDocuments(), registry.bits.load(std::memory_order_relaxed)))
    Rebuild();
  return found;
}

namespace {
// The look-up under the bucket's stripe, out of line so that the common case before it
// needs no registers saved.
__attribute__((noinline)) bool FindAndRemember(const Document *doc, uint64_t releasesNow) {
  bool found = false;
  {
    HeldBucket bucket(doc);
    for (const Document *d = bucket.Head(); d != nullptr && !found; d = d->registryNext) {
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
  const uint64_t releasesNow = registry.releases.load(std::memory_order_acquire);
  if (doc == v.lastFound && releasesNow == v.releasesThen) return true;
  return FindAndRemember(doc, releasesNow);
}

uint64_t RegistryLookups() {
  return view.lookups;
}

size_t RegistryBuckets() {
  return size_t{1} << registry.bits.load(std::memory_order_acquire);
}

void LockRegistry() {
  for (Stripe &stripe : registry.stripes) stripe.lock.lock();
}

void UnlockRegistry() {
  for (Stripe &stripe : registry.stripes) stripe.lock.unlock();
}

void UnlockRegistryInChild() {
  // A rebuild that another thread was making at the fork is not the child's to wait for.
  registry.rebuilding.store(false, std::memory_order_relaxed);
  UnlockRegistry();
}

} // namespace velk::document
