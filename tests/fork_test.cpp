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
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velk::test;

namespace {

// A compressed document with a page of more than 64 KiB.
constexpr uint32_t kLargeSeed = 5;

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
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "round " << round << ": status " << status << " (exit 1: another document, 2: the "
        << "static record busy, a signal: hung)";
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
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "round " << round << ": status " << status << " (exit 1: another file, 2: workers "
        << "in the child at the start, 3: no workers of its own, a signal: hung)";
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

} // namespace
