// fault_seams.h - RAII switches for the library's allocation and write fault seams.
#ifndef VELK_TESTS_FAULT_SEAMS_H
#define VELK_TESTS_FAULT_SEAMS_H

#include "base/heap.h"
#include "writer/output_stream.h"

namespace velk::test {

// Makes the N-th allocation attempt from now on fail; restores normal allocation when
// it goes out of scope.
class FailAllocation {
public:
  explicit FailAllocation(uint64_t attempt) { heap::FailAllocationAt(attempt); }
  ~FailAllocation() { heap::FailAllocationAt(0); }
  uint64_t Attempts() const { return heap::AllocationAttempts(); }
};

// Makes the N-th write of the output stream fail.
class FailWrite {
public:
  explicit FailWrite(uint64_t write) { writer::FailWriteAt(write); }
  ~FailWrite() { writer::FailWriteAt(0); }
  uint64_t Writes() const { return writer::WriteCount(); }
};

} // namespace velk::test

#endif
