// output_stream.h - the writer's checked, buffered output file.
//
// Every piece goes through Put, and the first failure sticks: later calls
// do nothing, and Failed() tells the caller to stop. The position is the number of bytes
// written so far, counted here rather than asked of the stream, so that pipes and other
// streams that cannot seek work like files; it is refused when it no longer fits a
// signed 32-bit file offset.
#ifndef VELK_WRITER_OUTPUT_STREAM_H
#define VELK_WRITER_OUTPUT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace velk::writer {

// What Position gives when there is no offset that a file can name.
constexpr int64_t kNoPosition = -1;

class OutputStream {
public:
  // Opens path for writing in binary mode, creating or truncating it.
  bool Open(const char *path);
  // Flushes and closes; false when either fails. Close() on a closed stream is true.
  bool Close();
  // Closes without looking at the outcome, after a failure.
  void Abandon();

  bool Put(const void *data, size_t length);
  bool Put(const char *text);
  // The number of bytes written since Open, or kNoPosition after a failure or when it
  // passes 2^31 - 1.
  int64_t Position() const;

  bool Failed() const { return failed_; }

private:
  std::FILE *file_ = nullptr;
  uint64_t written_ = 0;
  bool failed_ = false;
};

// Test seams: make the write with the given 1-based number fail (0: never), counting
// from this call; and add a bias to every position the stream reports. Each setting and
// the count are the calling thread's own.
void FailWriteAt(uint64_t write);
uint64_t WriteCount();
void SetPositionBias(int64_t bias);

} // namespace velk::writer

#endif
