// output_stream.cpp - checked writes to the output file, with test seams.
#include "writer/output_stream.h"

#include <cstring>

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
  file_ = std::fopen(path, "wb");
  if (file_ == nullptr) return false;
  std::setvbuf(file_, nullptr, _IOFBF, kBufferSize);
  written_ = 0;
  failed_ = false;
  return true;
}

bool OutputStream::Close() {
  if (file_ == nullptr) return true;
  bool ok = !failed_ && !InjectedFailure() && std::fflush(file_) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

void OutputStream::Abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool OutputStream::Put(const void *data, size_t length) {
  if (failed_) return false;
  if (InjectedFailure() || std::fwrite(data, 1, length, file_) != length) {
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
