// output_stream.h - the writer's checked, buffered output file.
//
// Every piece goes through Put, and the first failure sticks: later calls
// do nothing, and Failed() tells the caller to stop. The position is the number of bytes
// written so far, counted here rather than asked of the file, so that pipes and other
// files that cannot seek work like regular ones; it is refused when it no longer fits a
// signed 32-bit file offset.
//
// The file is a descriptor of the stream's own, opened close-on-exec, so that a program
// that another thread starts meanwhile does not inherit it (a pipe's reader would wait for
// that program's end to see the end of the file). Writes go through a 64 KiB buffer; each
// write(2) is repeated until all its bytes are written: a signal that interrupts it, or a
// reader that takes only part of them, is no failure.
#ifndef VELK_WRITER_OUTPUT_STREAM_H
#define VELK_WRITER_OUTPUT_STREAM_H

#include <cstddef>
#include <cstdint>

namespace velk::writer {

// What Position gives when there is no offset that a file can name.
constexpr int64_t kNoPosition = -1;

class OutputStream {
public:
  OutputStream() = default;
  ~OutputStream() { Discard(); }
  OutputStream(const OutputStream &) = delete;
  OutputStream &operator=(const OutputStream &) = delete;

  // Opens path for writing, creating it (mode 0666 less the umask) or truncating it.
  bool Open(const char *path);
  // Writes out the buffer and closes; false when either fails. Close() on a closed
  // stream is true.
  bool Close();
  // Closes without looking at the outcome, after a failure: what the buffer holds is
  // still written, so that the file holds everything up to the failure. A closed stream
  // stays so.
  void Abandon();
  // Closes at once, dropping what the buffer holds, and gives back the held blocks.
  void Discard();

  bool Put(const void *data, size_t length);
  bool Put(const char *text);
  // The number of bytes written since Open, or kNoPosition after a failure or when it
  // passes 2^31 - 1.
  int64_t Position() const;

  bool Failed() const { return failed_; }

  // Keeps a heap block of the write's (a compressed stream, a text being written) until
  // ReleaseBlock, or Discard: a write cancelled while the block is held gives it back
  // with the stream. At most kHeldBlocks at once; null is ignored.
  static constexpr int kHeldBlocks = 4;
  void HoldBlock(void *block);
  // Gives back a held block (heap::Release) and forgets it; null is ignored.
  void ReleaseBlock(void *block);

  // Whether the caller of the write lets its thread be cancelled: if so, the stream's
  // open and write calls, which wait for the file, are the write's cancellation points,
  // with cancellation enabled for their length only.
  void AllowCancellation(bool allow) { cancellable_ = allow; }

private:
  // Hands the buffered bytes to the file and empties the buffer; false on failure.
  bool Flush();

  int fd_ = -1;
  uint8_t *buffer_ = nullptr; // null: every piece goes straight to the file
  size_t buffered_ = 0;       // bytes in buffer_
  uint64_t written_ = 0;
  bool failed_ = false;
  bool cancellable_ = false;
  void *held_[kHeldBlocks] = {};
};

// Test seams: make the write with the given 1-based number fail (0: never), counting
// from this call; and add a bias to every position the stream reports. Each setting and
// the count are the calling thread's own.
void FailWriteAt(uint64_t write);
uint64_t WriteCount();
void SetPositionBias(int64_t bias);

} // namespace velk::writer

#endif
