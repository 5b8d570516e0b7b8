// cancellation_test.cpp - threads cancelled inside VELK_WriteFile, blocked in the open of a
// FIFO without a reader, in a write into a full pipe, or at a random moment of a write
// into a slow reader, for a document whose pages the worker pool compresses and for one
// of a single page: each leaves no descriptor, no memory (the sanitizers' and valgrind's
// leak checks at exit see every block), no encoder record held and the pool at work.
#include "base/worker_pool.h"
#include "flate/encoder_state.h"
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velk::test;

namespace {

// Pages of random words, compressed to several times what a pipe holds.
void FillPages(VELK_Document *doc, int pages, size_t bytesPerPage) {
  std::mt19937 random(3);
  for (int p = 0; p < pages; ++p) {
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    std::string text;
    while (text.size() < bytesPerPage) {
      for (int k = 1 + static_cast<int>(random() % 9); k > 0; --k)
        text += static_cast<char>('a' + random() % 26);
      text += random() % 12 == 0 ? '\n' : ' ';
    }
    ASSERT_EQ(VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(VELK_EndPage(doc), 0);
  }
}

struct WriteCall {
  VELK_Document *doc;
  std::string path;
  std::atomic<bool> returned{false};
};

void *Write(void *arg) {
  auto *call = static_cast<WriteCall *>(arg);
  VELK_WriteFile(call->doc, call->path.c_str());
  call->returned = true;
  return nullptr;
}

// Bytes waiting in a pipe or FIFO.
int Waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// True when a fork returns within the limit, the child ending at once; a fork handler that
// waits for a record that a cancelled call still holds never returns.
bool ForkReturns(std::chrono::seconds limit) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread forking([returned] {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
    *returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*returned && std::chrono::steady_clock::now() < deadline) usleep(1000);
  if (*returned) {
    forking.join();
    return true;
  }
  forking.detach(); // hung in the fork: nothing to be done for it
  return false;
}

enum class Moment { kOpenWithoutReader, kFullPipe, kSlowReader };

TEST(Cancellation, WritesCancelledWhileBlockedLeaveNothingBehind) {
  velk::pool::SetLimitForTesting(4);
  TempDir dir;
  OpenDocument pages, single;
  FillPages(pages, 8, 60000);   // its pages compressed by the workers
  FillPages(single, 1, 480000); // by the writer alone
  for (VELK_Document *doc :
       {static_cast<VELK_Document *>(pages), static_cast<VELK_Document *>(single)}) {
    const std::string path = dir.File(doc == pages ? "pages.pdf" : "single.pdf");
    ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), 0);
    ASSERT_GT(ReadFile(path).size(), 4u * 65536);
  }
  std::mt19937 random(24);

  const int descriptors = OpenDescriptors();
  for (int round = 0; round < 24; ++round) {
    const Moment moment = static_cast<Moment>(round % 3);
    VELK_Document *doc = (round / 3) % 2 == 0 ? pages : single;
    SCOPED_TRACE("round " + std::to_string(round) + (doc == pages ? ", pages" : ", one page"));
    const std::string fifo = dir.File("fifo-" + std::to_string(round));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = -1;
    if (moment != Moment::kOpenWithoutReader) {
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    WriteCall call{doc, fifo};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, Write, &call), 0);
    if (moment == Moment::kOpenWithoutReader) {
      usleep(20000); // in open(2), waiting for a reader that never comes
    } else if (moment == Moment::kFullPipe) {
      // Full: nearly its capacity waits (the pipe fills page by page) and no more comes.
      const int capacity = fcntl(reader, F_GETPIPE_SZ);
      int waiting = -1;
      for (int k = 0; k < 3000 && (waiting < capacity - 4096 || Waiting(reader) != waiting); ++k) {
        waiting = Waiting(reader);
        usleep(10000);
      }
      ASSERT_GE(Waiting(reader), capacity - 4096);
    } else {
      // A reader that takes a little now and then, and a cancellation at a random moment.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 20000);
      char buffer[4096];
      while (std::chrono::steady_clock::now() < until) {
        if (read(reader, buffer, sizeof buffer) < 0) usleep(200);
      }
    }
    ASSERT_EQ(pthread_cancel(thread), 0);
    void *result = nullptr;
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 20;
    if (pthread_timedjoin_np(thread, &result, &deadline) != 0) {
      ADD_FAILURE() << "the cancellation did not act while the write was blocked";
      // Read until the write ends, so that the test can go on.
      if (reader < 0) reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      char buffer[65536];
      while (pthread_tryjoin_np(thread, &result) != 0)
        if (read(reader, buffer, sizeof buffer) <= 0) usleep(1000);
    }
    if (moment != Moment::kSlowReader) {
      EXPECT_EQ(result, PTHREAD_CANCELED);
      EXPECT_FALSE(call.returned);
    }
    if (reader >= 0) close(reader);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor left open";
  }
  {
    // The static record is free: a lease gets it.
    velk::flate::EncoderLease lease;
    EXPECT_EQ(&lease.Record(), &velk::flate::StaticEncoder()) << "a record left held";
  }
  EXPECT_TRUE(ForkReturns(std::chrono::seconds(20))) << "a fork waited for ever";
  // The documents are intact: written again, each is the same file; and the pool's
  // workers still take pages.
  velk::pool::FailTaskAllocation(0, 0);
  for (VELK_Document *doc :
       {static_cast<VELK_Document *>(pages), static_cast<VELK_Document *>(single)}) {
    const std::string path = dir.File(doc == pages ? "pages.pdf" : "single.pdf");
    ASSERT_EQ(VELK_WriteFile(doc, dir.File("again.pdf").c_str()), 0);
    EXPECT_EQ(Difference(ReadFile(dir.File("again.pdf")), ReadFile(path)), "");
  }
  // Where threads run slowly (valgrind, a loaded machine), the writer may make every page
  // itself before a worker wakes: the document of pages is written again until a worker
  // has taken one. A pool that cancelled writes had stopped takes none however often.
  for (int tries = 0; tries < 20 && velk::pool::TasksRun() == 0; ++tries)
    ASSERT_EQ(VELK_WriteFile(pages, dir.File("again.pdf").c_str()), 0);
  EXPECT_GT(velk::pool::TasksRun(), 0u);
  velk::pool::SetLimitForTesting(0);
}

} // namespace
