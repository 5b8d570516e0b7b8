// heap.cpp - allocation with a fault-injection seam for tests.
#include "base/heap.h"

#include <cstdlib>

namespace velk::heap {

namespace {
// Per thread, so that a test's failure injection meets only its own thread's calls.
thread_local uint64_t attempts = 0;
thread_local uint64_t failingAttempt = 0;

// True when this attempt is the one a test asked to fail.
bool ShouldFail() {
  ++attempts;
  return failingAttempt != 0 && attempts == failingAttempt;
}
} // namespace

void *Allocate(size_t size) {
  return ShouldFail() ? nullptr : std::malloc(size ? size : 1);
}

void *AllocateZeroed(size_t size) {
  return ShouldFail() ? nullptr : std::calloc(1, size ? size : 1);
}

void *Resize(void *block, size_t size) {
  return ShouldFail() ? nullptr : std::realloc(block, size ? size : 1);
}

void Release(void *block) {
  std::free(block);
}

void FailAllocationAt(uint64_t attempt) {
  attempts = 0;
  failingAttempt = attempt;
}

uint64_t AllocationAttempts() {
  return attempts;
}

} // namespace velk::heap
