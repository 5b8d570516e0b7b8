// output_stream.cpp - checked writes to the output file, with test seams.
#include "writer/output_stream.h"

#include <cstring>

namespace velk::writer {

namespace {
// Per thread, so that a test's failure injection meets only its own thread's writes.
thread_local uint64_t writes = 0;
thread_local uint64_t failingWrite = 0;
thread_local int64_t positionBias = 0;

constexpr size_t kBufferSize = 1 << 16;

bool InjectedFailure() {
  ++writes;
  return failingWrite != 0 && writes == failingWrite;
}
} // namespace

void FailWriteAt(uint64_t write) {
  writes = 0;
  failingWrite = write;
}

uint64_t WriteCount() {
  return writes;
}

void SetPositionBias(int64_t bias) {
  positionBias = bias;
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
  int64_t biased = static_cast<int64_t>(written_) + positionBias;
  if (biased < 0 || biased > INT32_MAX) return kNoPosition;
  return biased;
}

} // namespace velk::writer
