// output_stream.cpp - checked writes to the output file, with test seams.
#include "writer/output_stream.h"

#include "base/heap.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace velk::writer {

namespace {
// The seams' state, one record per thread, so that a test's failure injection meets only
// its own thread's writes. Initial-exec: one instruction to reach it, from the static TLS
// block that the C library keeps room in for libraries loaded later.
struct WriteSeam {
  uint64_t writes;       // writes since the last FailWriteAt
  uint64_t failingWrite; // the 1-based write to fail; 0: none
  int64_t positionBias;  // added to every offset the stream reports
};
__attribute__((tls_model("initial-exec"))) thread_local WriteSeam seam;

constexpr size_t kBufferSize = 1 << 16;

bool InjectedFailure() {
  ++seam.writes;
  return seam.failingWrite != 0 && seam.writes == seam.failingWrite;
}

// Enables cancellation while it lives, when the write's caller allows it: around a system
// call that waits for the file, the only place where a write can be cancelled.
class CancellationPoint {
public:
  explicit CancellationPoint(bool allowed) : allowed_(allowed) {
    if (allowed_) pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_);
  }
  ~CancellationPoint() {
    if (allowed_) pthread_setcancelstate(previous_, nullptr);
  }
  CancellationPoint(const CancellationPoint &) = delete;
  CancellationPoint &operator=(const CancellationPoint &) = delete;

private:
  bool allowed_;
  int previous_ = 0;
};

// Writes all length bytes, repeating write(2) after an interruption by a signal and after
// a write that took only part of them; false on any other error.
bool WriteAll(int fd, const uint8_t *data, size_t length, bool cancellable) {
  while (length != 0) {
    const size_t chunk = length < size_t{SSIZE_MAX} ? length : size_t{SSIZE_MAX};
    ssize_t done;
    {
      CancellationPoint point(cancellable);
      done = write(fd, data, chunk);
    }
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) return false; // no progress and no error: the file takes nothing more
    data += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}
} // namespace

void FailWriteAt(uint64_t write) {
  seam.writes = 0;
  seam.failingWrite = write;
}

uint64_t WriteCount() {
  return seam.writes;
}

void SetPositionBias(int64_t bias) {
  seam.positionBias = bias;
}

bool OutputStream::Open(const char *path) {
  if (path == nullptr) return false;
  Abandon();
  // Opening a FIFO waits for its reader, and a signal may interrupt that wait.
  int fd;
  do {
    CancellationPoint point(cancellable_);
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  // The buffer is the stream's own business, as a C stream's buffer is, and so is not
  // taken through the allocation seam; without it each piece is written as it comes,
  // which makes the same file.
  buffer_ = static_cast<uint8_t *>(std::malloc(kBufferSize));
  buffered_ = 0;
  written_ = 0;
  failed_ = false;
  return true;
}

bool OutputStream::Flush() {
  if (buffered_ == 0) return true;
  const bool ok = WriteAll(fd_, buffer_, buffered_, cancellable_);
  buffered_ = 0;
  return ok;
}

bool OutputStream::Close() {
  if (fd_ < 0) return true;
  bool ok = !failed_ && !InjectedFailure();
  ok = Flush() && ok;
  // After an interrupted close the descriptor is gone all the same, and what was written
  // has reached the file.
  // Not a cancellation point here: a close that was cancelled might or might not have
  // released the descriptor.
  ok = (close(fd_) == 0 || errno == EINTR) && ok;
  fd_ = -1;
  Discard();
  return ok;
}

void OutputStream::Abandon() {
  if (fd_ >= 0) Flush();
  Discard();
}

void OutputStream::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  std::free(buffer_);
  buffer_ = nullptr;
  buffered_ = 0;
  for (void *&slot : held_) {
    heap::Release(slot);
    slot = nullptr;
  }
}

void OutputStream::HoldBlock(void *block) {
  if (block == nullptr) return;
  for (void *&slot : held_) {
    if (slot == nullptr) {
      slot = block;
      return;
    }
  }
}

void OutputStream::ReleaseBlock(void *block) {
  if (block == nullptr) return;
  for (void *&slot : held_)
    if (slot == block) slot = nullptr;
  heap::Release(block);
}

bool OutputStream::Put(const void *data, size_t length) {
  if (failed_) return false;
  const auto *bytes = static_cast<const uint8_t *>(data);
  bool ok = !InjectedFailure();
  if (ok && buffer_ != nullptr && length <= kBufferSize - buffered_) {
    std::memcpy(buffer_ + buffered_, bytes, length);
    buffered_ += length;
  } else if (ok) {
    // The buffered bytes go first; a piece that fills the buffer goes straight after them.
    ok = Flush();
    if (ok && buffer_ != nullptr && length < kBufferSize) {
      std::memcpy(buffer_, bytes, length);
      buffered_ = length;
    } else if (ok) {
      ok = WriteAll(fd_, bytes, length, cancellable_);
    }
  }
  if (!ok) {
    failed_ = true;
    return false;
  }
  written_ += length;
  return true;
}

bool OutputStream::Put(const char *text) {
  return Put(text, std::strlen(text));
}

int64_t OutputStream::Position() const {
  if (failed_ || written_ > INT32_MAX) return kNoPosition;
  int64_t biased = static_cast<int64_t>(written_) + seam.positionBias;
  if (biased < 0 || biased > INT32_MAX) return kNoPosition;
  return biased;
}

} // namespace velk::writer
