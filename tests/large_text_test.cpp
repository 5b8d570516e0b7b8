// large_text_test.cpp - texts longer than 4 GiB keep every byte.
//
// The text operator takes a length of any size, and a text box measures its text as a
// size, so a text of 2^32 + 5 bytes sets all of it, not the 5 bytes that a length cut to
// 32 bits would leave. The input costs little memory: one small block of bytes mapped
// again and again behind itself. The contents text made from it takes about 4.8 GiB; the
// tests run only in the plain build (the sanitizers or valgrind would make them far too
// slow) and only where the machine has that much memory free.
#include "document/document.h"
#include "support/open_document.h"
#include "velk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define VELK_TEST_SANITIZED 1
#endif
#endif

using namespace velk::test;

namespace {

// True under valgrind, which preloads its own core library into every program it runs
// (found at run time, so that a build made before valgrind was installed knows it too).
bool UnderValgrind() {
  const char *preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

constexpr uint64_t kLength = (uint64_t{1} << 32) + 5;
constexpr size_t kChunk = size_t{1} << 21; // 2 MiB, mapped once per 2 MiB of the text

const std::string kHeader = "BT\n1 0 0 1 50 760 Tm\n/F1 12 Tf\n0 -12.0 TD\n";

// Bytes of memory the kernel can still give without swapping, or 0 when unknown.
uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (meminfo >> key) {
    if (key == "MemAvailable:" && meminfo >> kib) return kib * 1024;
    meminfo.ignore(1 << 10, '\n');
  }
  return 0;
}

// length bytes 'x' followed by a zero byte, in read-only memory: all but the last chunk
// are mappings of one shared chunk of 'x', the last is a chunk of its own.
class RepeatedText {
public:
  explicit RepeatedText(uint64_t length) {
    size_t chunks = static_cast<size_t>((length + 1 + kChunk - 1) / kChunk);
    size_ = chunks * kChunk;
    void *area =
        mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return;
    base_ = static_cast<char *>(area);
    int fd = memfd_create("velk-text", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kChunk)) != 0) {
      if (fd >= 0) close(fd);
      return;
    }
    void *first = mmap(base_, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    bool mapped = first != MAP_FAILED;
    if (mapped) std::memset(base_, 'x', kChunk);
    for (size_t i = 1; mapped && i + 1 < chunks; ++i)
      mapped =
          mmap(base_ + i * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    close(fd);
    char *last = base_ + (chunks - 1) * kChunk;
    mapped = mapped && mmap(last, kChunk, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    if (!mapped) return;
    size_t tail = static_cast<size_t>(length - (chunks - 1) * uint64_t{kChunk});
    std::memset(last, 'x', tail);
    last[tail] = '\0';
    ready_ = true;
  }
  ~RepeatedText() {
    if (base_) munmap(base_, size_);
  }
  RepeatedText(const RepeatedText &) = delete;
  RepeatedText &operator=(const RepeatedText &) = delete;

  bool Ready() const { return ready_; }
  const char *Data() const { return base_; }

private:
  char *base_ = nullptr;
  size_t size_ = 0;
  bool ready_ = false;
};

// Checks that the size bytes at `at` are the runs of kLength bytes 'x' in an open text
// object: 80 columns a line, then the 21 left over.
void ExpectAllRuns(const char *at, uint64_t size) {
  const uint64_t lines = kLength / 80;
  const std::string line = "(" + std::string(80, 'x') + ") Tj\nT*\n";
  const std::string last = "(" + std::string(kLength % 80, 'x') + ") Tj\n";
  ASSERT_EQ(size, lines * line.size() + last.size());
  for (uint64_t i = 0; i < lines; ++i, at += line.size())
    ASSERT_EQ(std::memcmp(at, line.data(), line.size()), 0) << "line " << i;
  EXPECT_EQ(std::string(at, last.size()), last);
}

// The contents text (about 4.8 GiB) and room for the allocator to move it; one document
// at a time, so that the test never needs more. About a minute.
TEST(LargeText, TextsPast4GiBKeepEveryByte) {
#ifdef VELK_TEST_SANITIZED
  GTEST_SKIP() << "a text past 4 GiB is too slow under the sanitizers";
#endif
  if (UnderValgrind()) GTEST_SKIP() << "a text past 4 GiB is too slow under valgrind";
  // Test runs of several trees on one machine take their turns here, so that they never
  // need this much memory at once.
  int lock = open("/tmp/velk-large-text-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};
  if (AvailableMemory() < (uint64_t{7} << 30)) GTEST_SKIP() << "less than 7 GiB free";
  RepeatedText text(kLength);
  if (!text.Ready()) GTEST_SKIP() << "could not map the input";
  const int32_t column = static_cast<int32_t>(kLength % 80);
  {
    // The text operator itself; the whole text is set, or, when memory runs out on the
    // way, it says so.
    OpenDocument doc;
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    int32_t result = velk::document::EmitText(*doc, text.Data(), kLength);
    if (result == velk::document::kOutOfMemory) GTEST_SKIP() << "memory ran out on the way";
    ASSERT_EQ(result, VELK_OK);
    const VELK_DocObject &contents = *doc->currentContents;
    ASSERT_EQ(std::string(contents.text, kHeader.size()), kHeader);
    ExpectAllRuns(contents.text + kHeader.size(), contents.textLength - kHeader.size());
    EXPECT_EQ(contents.column, column);
    EXPECT_EQ(doc->mode, MODE_TEXT);
  }
  {
    // A text box measures its text to the end.
    OpenDocument doc;
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    int32_t result = VELK_EmitTextBox(doc, 1, 2, text.Data());
    if (result == VELK_ERR_BOX_TEXT) GTEST_SKIP() << "memory ran out on the way";
    ASSERT_EQ(result, VELK_OK);
    const VELK_DocObject &contents = *doc->currentContents;
    const std::string opening = kHeader + "\n1.000000 0.000000 0.000000 1.000000 1 2 Tm\n";
    const std::string closing = "\nET\n";
    ASSERT_GT(contents.textLength, opening.size() + closing.size());
    ASSERT_EQ(std::string(contents.text, opening.size()), opening);
    EXPECT_EQ(std::string(contents.text + contents.textLength - closing.size()), closing);
    ExpectAllRuns(contents.text + opening.size(),
                  contents.textLength - opening.size() - closing.size());
    EXPECT_EQ(contents.column, column);
    EXPECT_EQ(doc->mode, MODE_IDLE);
  }
}

} // namespace
