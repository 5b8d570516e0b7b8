// fork_test.cpp - a process that forks while other threads are inside the library goes
// on using the library in the child. (Kept out of the ThreadSanitizer run, which cannot
// follow a child that threads had forked from.)
#include "flate/encoder_state.h"
#include "support/pdf_readers.h"
#include "support/random_document.h"
#include "velk.h"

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

} // namespace
