// heap.cpp - allocation with a fault-injection seam for tests.
#include "document/heap.h"

#include <cstdlib>

namespace velk::heap {

namespace {
uint64_t attempts = 0;
uint64_t failingAttempt = 0;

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
