// fork_test.cpp - a process that forks while other threads are inside the library goes
// on using the library in the child, with a worker pool of its own. (Kept out of the
// ThreadSanitizer run, which cannot follow a child that threads had forked from.)
#include "base/worker_pool.h"
#include "flate/encoder_state.h"
#include "support/pdf_readers.h"
#include "support/random_document.h"
#include "velk.h"
#include "writer/contents_prefetch.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velk::test;

namespace {

// A compressed document with a page of more than 64 KiB.
constexpr uint32_t kLargeSeed = 5;

// Waits for the child forked in the given round and checks that it exited with 0; `codes`
// says what its other endings mean.
void ExpectChildSucceeded(pid_t child, int round, const char *codes) {
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "round " << round << ": status " << status << " (" << codes << ")";
}

// After a fork in the given round (child 0 in the child): the document, finished as ok says,
// is written and released on both sides of the fork, and each file must be alone; the child
// exits with the answer, which the parent waits for.
void WriteOnBothSides(VELK_Document *doc, bool ok, pid_t child, int round, const TempDir &dir,
                      const std::string &alone) {
  const std::string path = dir.File((child == 0 ? "child-" : "parent-") + std::to_string(round));
  ok = ok && VELK_WriteFile(doc, path.c_str()) == VELK_OK;
  VELK_Done(doc);
  if (child == 0) {
    alarm(60);
    _exit(ok && ReadFile(path) == alone ? 0 : 1);
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(path) == alone, true) << "round " << round;
  ASSERT_NO_FATAL_FAILURE(ExpectChildSucceeded(child, round, "exit 1: another file"));
}

TEST(Fork, TheChildGoesOnUsingTheLibraryWhateverOtherThreadsWereDoing) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator takes locks of its own that no fork handler gives back: a
  // child whose parent's threads were allocating can hang in it before the library is
  // ever reached.
  GTEST_SKIP() << "the AddressSanitizer allocator is not safe across fork";
#endif
  TempDir dir;
  const MadeDocument alone = MakeRandomDocument(kLargeSeed, dir.File("alone"));
  ASSERT_GT(alone.file.size(), 10000u);

  // Threads that make and write documents without pause, so that forks find them inside
  // the encoder, the registry or the allocator.
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 4; ++t) {
    busy.emplace_back([&stop, &dir, t] {
      for (uint32_t k = 0; !stop.load(); ++k)
        MakeRandomDocument(kLargeSeed + 4 * (k % 3), dir.File("busy-" + std::to_string(t)));
    });
  }
  for (int round = 0; round < 20; ++round) {
    usleep(3000);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60); // a lock left held would hang the child; the alarm ends it instead
      {
        // No thread of the child holds the static encoder record, whatever the parent's
        // threads were doing with it.
        velk::flate::EncoderLease lease;
        if (&lease.Record() != &velk::flate::StaticEncoder()) _exit(2);
      }
      const std::string path = dir.File("child-" + std::to_string(round));
      const bool same = MakeRandomDocument(kLargeSeed, path) == alone;
      _exit(same ? 0 : 1);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectChildSucceeded(
        child, round, "exit 1: another document, 2: the static record busy, a signal: hung"));
  }
  stop = true;
  for (std::thread &thread : busy) thread.join();
}

// A document of many pages, which writes with the threshold below use the pool for.
std::string WriteManyPages(const std::string &path) {
  VELK_Document *doc = VELK_Init();
  for (int p = 0; p < 40; ++p) {
    VELK_StartPage(doc);
    for (int line = 0; line < 50; ++line) {
      const std::string text = std::to_string(p * 7919 + line * 104729) + " page text";
      VELK_EmitText(doc, text.c_str(), text.size());
      VELK_NewLine(doc);
    }
  }
  const int32_t result = VELK_WriteFile(doc, path.c_str());
  VELK_Done(doc);
  return result == VELK_OK ? ReadFile(path) : std::string();
}

// Forks while another thread's write has the pool's workers compressing its pages: the
// child has no workers and nothing of the parent's write, and its own pooled write
// starts workers of its own and gives the same file.
TEST(Fork, TheChildOfAPooledWriteStartsAPoolOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the AddressSanitizer allocator is not safe across fork";
#endif
  constexpr int32_t kLimit = 4;
  velk::pool::SetLimitForTesting(kLimit);
  velk::writer::SetPrefetchThresholdForTesting(1);
  TempDir dir;
  const std::string alone = WriteManyPages(dir.File("alone"));
  ASSERT_FALSE(alone.empty());
  ASSERT_EQ(velk::pool::WorkerCount(), kLimit - 1);
  std::atomic<bool> stop{false};
  std::thread writer([&stop, &dir] {
    while (!stop.load()) WriteManyPages(dir.File("busy"));
  });
  for (int round = 0; round < 20; ++round) {
    usleep(1000 + 500 * round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      if (velk::pool::WorkerCount() != 0) _exit(2);
      if (WriteManyPages(dir.File("child-" + std::to_string(round))) != alone) _exit(1);
      _exit(velk::pool::WorkerCount() == kLimit - 1 ? 0 : 3);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectChildSucceeded(child, round,
                                                 "exit 1: another file, 2: workers in the child "
                                                 "at the start, 3: no workers of its own, a "
                                                 "signal: hung"));
  }
  stop = true;
  writer.join();
  velk::writer::SetPrefetchThresholdForTesting(0);
  velk::pool::SetLimitForTesting(0);
}

// A document with an embedded font (the whole DejaVu Sans file), a page size of its own and
// glyph runs, written compressed; its file, "" when a call failed.
std::string FontDocument(const std::string &font, const std::string &path) {
  VELK_Document *doc = VELK_Init();
  if (doc == nullptr) return "";
  const uint16_t glyphs[] = {43, 72, 79, 79, 82}; // "Hello" in DejaVu Sans
  bool ok = VELK_AddFont(doc, font.data(), font.size()) == 2 && VELK_StartPage(doc) &&
            VELK_SetPageSize(doc, 612, 792) == VELK_OK && VELK_SelectFont(doc, 2, 18) == VELK_OK;
  for (int line = 0; ok && line < 40; ++line)
    ok = VELK_EmitGlyphs(doc, 40, 750 - 18 * line, glyphs, 5, "Hello") == VELK_OK;
  ok = ok && VELK_WriteFile(doc, path.c_str()) == VELK_OK;
  VELK_Done(doc);
  return ok ? ReadFile(path) : "";
}

// Forks while other threads add fonts and write documents with them: the child makes the
// same file as a thread alone.
TEST(Fork, TheChildOfThreadsEmbeddingFontsGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the AddressSanitizer allocator is not safe across fork";
#endif
  TempDir dir;
  const std::string font = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_GT(font.size(), 100000u);
  const std::string alone = FontDocument(font, dir.File("alone"));
  ASSERT_GT(alone.size(), 100000u);
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 3; ++t)
    busy.emplace_back([&, t] {
      while (!stop.load()) FontDocument(font, dir.File("busy-" + std::to_string(t)));
    });
  for (int round = 0; round < 10; ++round) {
    usleep(5000);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      _exit(FontDocument(font, dir.File("child-" + std::to_string(round))) == alone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "round " << round << ": status " << status;
  }
  stop = true;
  for (std::thread &thread : busy) thread.join();
}

// A long font file is compressed by a worker from the moment it is added; a fork at any
// point of that (before the worker takes it, while it compresses, after) leaves a child that
// writes the document, and releases it, as a process without workers does, and so does the
// parent.
TEST(Fork, TheChildWritesADocumentWhoseFontFileWorkersWereCompressing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the AddressSanitizer allocator is not safe across fork";
#endif
  TempDir dir;
  const std::string font = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_GT(font.size(), 100000u);
  const std::string alone = FontDocument(font, dir.File("alone"));
  ASSERT_GT(alone.size(), 100000u);
  const uint16_t glyphs[] = {43, 72, 79, 79, 82}; // "Hello" in DejaVu Sans
  for (int round = 0; round < 12; ++round) {
    VELK_Document *doc = VELK_Init();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(VELK_AddFont(doc, font.data(), font.size()), 2);
    // From at once to well after the compression's end.
    if (round % 4 != 0) usleep(static_cast<useconds_t>(round * round * 100));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    bool ok = VELK_StartPage(doc) && VELK_SetPageSize(doc, 612, 792) == VELK_OK &&
              VELK_SelectFont(doc, 2, 18) == VELK_OK;
    for (int line = 0; ok && line < 40; ++line)
      ok = VELK_EmitGlyphs(doc, 40, 750 - 18 * line, glyphs, 5, "Hello") == VELK_OK;
    ASSERT_NO_FATAL_FAILURE(WriteOnBothSides(doc, ok, child, round, dir, alone));
  }
}

// A document whose finished pages the parent's workers were compressing at the fork: the
// child and the parent each go on with it and write the file that one thread writes.
TEST(Fork, TheChildWritesADocumentWhosePagesWorkersWereCompressing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the AddressSanitizer allocator is not safe across fork";
#endif
  TempDir dir;
  auto make = [](VELK_Document *doc, int from, int to) {
    bool ok = true;
    for (int p = from; ok && p < to; ++p) {
      std::string text;
      for (int line = 0; line < 60; ++line)
        text += "(" + std::to_string(p * 100 + line) + " lines of the page) Tj T*\n";
      ok = VELK_StartPage(doc) != nullptr && VELK_AppendData(doc, text.c_str()) == VELK_OK;
    }
    return ok;
  };
  std::string alone;
  {
    VELK_Document *doc = VELK_Init();
    ASSERT_TRUE(doc != nullptr && make(doc, 0, 40));
    ASSERT_EQ(VELK_WriteFile(doc, dir.File("alone").c_str()), VELK_OK);
    VELK_Done(doc);
    alone = ReadFile(dir.File("alone"));
  }
  for (int round = 0; round < 12; ++round) {
    VELK_Document *doc = VELK_Init();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(VELK_CompressAhead(doc, 1), VELK_OK);
    ASSERT_TRUE(make(doc, 0, 20));
    // From at once to well after the workers are done with those pages.
    if (round % 4 != 0) usleep(static_cast<useconds_t>(round * round * 50));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    bool ok = make(doc, 20, 40);
    ASSERT_NO_FATAL_FAILURE(WriteOnBothSides(doc, ok, child, round, dir, alone));
  }
}

// Pages of random words, compressed to several times what a pipe holds.
void FillPages(VELK_Document *doc, int pages, size_t bytesPerPage) {
  uint32_t state = 11;
  for (int p = 0; p < pages; ++p) {
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    std::string text;
    while (text.size() < bytesPerPage) {
      state = state * 1103515245u + 12345u;
      text += static_cast<char>((state >> 16) % 7 == 0 ? ' ' : 'a' + (state >> 20) % 26);
    }
    ASSERT_EQ(VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(VELK_EndPage(doc), 0);
  }
}

// In the child: reads fd (non-blocking) to its end; false when the end has not come in
// time.
bool ReadToEnd(int fd, std::string *out, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) < 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n > 0) out->append(buffer, static_cast<size_t>(n));
  }
  return false;
}

// One thread writes a compressed document into a FIFO and blocks, the FIFO full; another
// forks to start its reader. The fork returns at once; the child (keeping only the read
// end of what the parent had open) reads the whole file and then makes a document of its
// own. For a document whose pages the pool compresses, and one of a single page that the
// writer compresses itself.
class ForkDuringABlockedWrite : public ::testing::TestWithParam<int> {};

TEST_P(ForkDuringABlockedWrite, ReturnsAndTheChildReadsTheWholeFile) {
  TempDir dir;
  const MadeDocument own = MakeRandomDocument(kLargeSeed, dir.File("own"));
  VELK_Document *doc = VELK_Init();
  ASSERT_NE(doc, nullptr);
  const int pages = GetParam();
  FillPages(doc, pages, 360000 / static_cast<size_t>(pages));
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("alone.pdf").c_str()), 0);
  const std::string alone = ReadFile(dir.File("alone.pdf"));
  ASSERT_GT(alone.size(), 200000u);

  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<int32_t> written{-7};
  std::thread writing([&] { written = VELK_WriteFile(doc, fifo.c_str()); });
  // Full: nearly its capacity waits and no more comes.
  int waiting = -1;
  for (int k = 0; k < 3000; ++k) {
    int now = 0;
    ioctl(reader, FIONREAD, &now);
    if (now > 60000 && now == waiting) break;
    waiting = now;
    usleep(10000);
  }
  ASSERT_GT(waiting, 60000);

  std::atomic<pid_t> child{-1};
  std::thread forking([&] {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      // Only the read end stays open: the parent's write end would hold the FIFO open.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != reader) close(fd);
      std::string got;
      if (!ReadToEnd(reader, &got, 50) || got != alone) _exit(1);
      close(reader);
      _exit(MakeRandomDocument(kLargeSeed, dir.File("child")) == own ? 0 : 2);
    }
    child = pid;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child == -1 && std::chrono::steady_clock::now() < limit) usleep(1000);
  EXPECT_NE(child.load(), -1) << "the fork waited for the blocked write";
  if (child == -1) {
    // Unblock the writer by reading here, so that the fork and the test can end.
    char buffer[65536];
    while (child == -1)
      if (read(reader, buffer, sizeof buffer) <= 0) usleep(1000);
  }
  forking.join();
  close(reader);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child.load());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (exit 1: the child did not read the whole file, 2: its own "
      << "document differs, a signal: hung)";
  writing.join();
  EXPECT_EQ(written.load(), 0);
  VELK_Done(doc);
}

INSTANTIATE_TEST_SUITE_P(Fork, ForkDuringABlockedWrite, ::testing::Values(6, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return info.param == 1 ? std::string("OnePage")
                                                  : std::to_string(info.param) + "Pages";
                         });

} // namespace
