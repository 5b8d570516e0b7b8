// heap.cpp - allocation with a fault-injection seam for tests.
#include "base/heap.h"

#include <atomic>
#include <cstdlib>

namespace velk::heap {

namespace {
// Per thread, so that a test's failure injection meets only its own thread's calls.
thread_local uint64_t attempts = 0;
thread_local uint64_t failingAttempt = 0;

// Set when some thread first uses the seam. Until then no allocation touches the
// per-thread counters, whose every access in a shared library is a call into the loader:
// a program that never uses the seam does not pay for it.
std::atomic<bool> seamInUse{false};

std::atomic<int64_t> liveBlocks{0};

// True when this attempt is the one a test asked to fail.
bool ShouldFail() {
  if (!seamInUse.load(std::memory_order_relaxed)) return false;
  ++attempts;
  return failingAttempt != 0 && attempts == failingAttempt;
}

// Counts a block that was just taken.
void *Taken(void *block) {
  if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}
} // namespace

void *Allocate(size_t size) {
  return ShouldFail() ? nullptr : Taken(std::malloc(size ? size : 1));
}

void *AllocateZeroed(size_t size) {
  return ShouldFail() ? nullptr : Taken(std::calloc(1, size ? size : 1));
}

void *Resize(void *block, size_t size) {
  if (ShouldFail()) return nullptr;
  // Resizing a block keeps the count; resizing null takes a new block.
  void *resized = std::realloc(block, size ? size : 1);
  return block == nullptr ? Taken(resized) : resized;
}

void Release(void *block) {
  if (block != nullptr) liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

void FailAllocationAt(uint64_t attempt) {
  seamInUse.store(true, std::memory_order_relaxed);
  attempts = 0;
  failingAttempt = attempt;
}

uint64_t AllocationAttempts() {
  return attempts;
}

int64_t LiveBlocks() {
  return liveBlocks.load(std::memory_order_relaxed);
}

} // namespace velk::heap
