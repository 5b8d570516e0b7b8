// heap.cpp - allocation with a fault-injection seam for tests.
#include "base/heap.h"

#include <cstdlib>

namespace velk::heap {

namespace {
// The seam's state, one record per thread, so that a test's failure injection and block
// count meet only its own thread's calls and no allocation shares a cache line with
// another thread's. In the initial-exec model a thread reaches it with one instruction
// instead of a call into the loader; its 24 bytes come from the static TLS block, which
// the C library keeps room in for libraries loaded later with dlopen.
struct HeapSeam {
  uint64_t attempts;       // allocation attempts since the last FailAllocationAt
  uint64_t failingAttempt; // the 1-based attempt to fail; 0: none
  int64_t liveBlocks;      // blocks this thread took minus those it gave back
};
__attribute__((tls_model("initial-exec"))) thread_local HeapSeam seam;

// True when this attempt is the one a test asked to fail.
bool ShouldFail() {
  ++seam.attempts;
  return seam.failingAttempt != 0 && seam.attempts == seam.failingAttempt;
}

// Counts a block that was just taken.
void *Taken(void *block) {
  if (block != nullptr) ++seam.liveBlocks;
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
  if (block != nullptr) --seam.liveBlocks;
  std::free(block);
}

void FailAllocationAt(uint64_t attempt) {
  seam.attempts = 0;
  seam.failingAttempt = attempt;
}

uint64_t AllocationAttempts() {
  return seam.attempts;
}

int64_t LiveBlocks() {
  return seam.liveBlocks;
}

void Disown(const void *block) {
  if (block != nullptr) --seam.liveBlocks;
}

void Adopt(const void *block) {
  if (block != nullptr) ++seam.liveBlocks;
}

} // namespace velk::heap
