// encoder_state.cpp - the static record and the threads' own records, the source cursor
// and the report.
#include "flate/encoder_state.h"

#include "base/heap.h"
#include "library_entry.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace velk::flate {

// Every thread that compresses while another does holds a record of its own.
static_assert(sizeof(EncoderState) <= (size_t{1} << 20), "an encoder record within 1 MiB");

namespace {
// All zero before the first compression, as a fresh record must be.
EncoderState staticEncoder;
// Held by the lease that uses staticEncoder.
std::mutex staticInUse;

// A thread's own record, released when the thread ends.
struct OwnRecord {
  EncoderState *record = nullptr;
  ~OwnRecord() { heap::Release(record); }
};
thread_local OwnRecord ownRecord;
// The outermost lease alive on this thread.
thread_local EncoderLease *activeLease = nullptr;
} // namespace

EncoderState &StaticEncoder() {
  return staticEncoder;
}

EncoderLease::EncoderLease() : outer_(activeLease) {
  if (outer_ == nullptr) activeLease = this;
}

EncoderLease::~EncoderLease() {
  if (holdsStatic_) staticInUse.unlock();
  if (outer_ == nullptr) activeLease = nullptr;
}

EncoderState &EncoderLease::Record() {
  if (outer_ != nullptr) return outer_->Record();
  if (record_ != nullptr) return *record_;
  InstallForkHandlers();
  if (staticInUse.try_lock()) {
    holdsStatic_ = true;
    record_ = &staticEncoder;
    return *record_;
  }
  EncoderState *&own = ownRecord.record;
  if (own == nullptr) own = static_cast<EncoderState *>(heap::AllocateZeroed(sizeof *own));
  if (own != nullptr) {
    record_ = own;
    return *record_;
  }
  // Without a record of its own the call waits for the static one: concurrency never
  // makes a call fail.
  staticInUse.lock();
  holdsStatic_ = true;
  record_ = &staticEncoder;
  return *record_;
}

void HoldStaticEncoder() {
  staticInUse.lock();
}

void ReleaseStaticEncoder() {
  staticInUse.unlock();
}

uint32_t ReadSource(EncoderState &enc, uint8_t *destination, uint32_t request) {
  SourceCursor &cursor = enc.sourceCursor;
  if (cursor.sourcePos >= cursor.sourceSize) return 0;
  uint32_t n = cursor.sourceSize - cursor.sourcePos;
  if (request < n) n = request;
  std::memcpy(destination, cursor.sourceData + cursor.sourcePos, n);
  cursor.sourcePos += n;
  return n;
}

void ReportCompressError(const char *message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
}

} // namespace velk::flate
