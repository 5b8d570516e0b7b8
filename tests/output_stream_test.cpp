// output_stream_test.cpp - a write meets the rest of the process: programs that other
// threads start meanwhile, and signals that interrupt its writes into a slow reader.
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace velk::test;

namespace {

// Pages of random words: a file of several hundred KiB compressed, several times what a
// pipe holds, so that a writer into a pipe blocks until its reader has taken most of it.
void FillPages(VELK_Document *doc, int pages) {
  std::mt19937 random(7);
  for (int p = 0; p < pages; ++p) {
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    std::string text;
    while (text.size() < 60000) {
      for (int k = 1 + static_cast<int>(random() % 9); k > 0; --k)
        text += static_cast<char>('a' + random() % 26);
      text += random() % 12 == 0 ? '\n' : ' ';
    }
    ASSERT_EQ(VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size())), 0);
    ASSERT_EQ(VELK_EndPage(doc), 0);
  }
}

// Reads fd until its end; false when the end has not come within the time limit. With
// pauseMicros, waits that long after each read of at most chunk bytes: a slow reader.
bool ReadToEnd(int fd, std::string *out, std::chrono::seconds limit, size_t chunk = 65536,
               useconds_t pauseMicros = 0) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string buffer(chunk, '\0');
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, &buffer[0], chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return n == 0;
    out->append(buffer, 0, static_cast<size_t>(n));
    if (pauseMicros != 0) usleep(pauseMicros);
  }
}

// A program started while the document is written does not inherit the file: the pipe's
// reader sees the end of the file when the write ends, while that program still runs.
TEST(OutputStream, AProgramStartedDuringAWriteDoesNotHoldTheFileOpen) {
  TempDir dir;
  OpenDocument doc;
  FillPages(doc, 6);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("alone.pdf").c_str()), 0);
  const std::string alone = ReadFile(dir.File("alone.pdf"));
  ASSERT_GT(alone.size(), 200000u);

  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto writing = std::async(std::launch::async, [&] { return VELK_WriteFile(doc, fifo.c_str()); });
  // The writer has opened the FIFO and filled it, and now waits for the reader.
  pollfd p{reader, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1);
  usleep(100000);

  pid_t child = 0;
  char sleepName[] = "sleep", seconds[] = "60";
  char *argv[] = {sleepName, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

  std::string got;
  const bool ended = ReadToEnd(reader, &got, std::chrono::seconds(10));
  const bool childAlive = waitpid(child, nullptr, WNOHANG) == 0;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(reader);
  EXPECT_EQ(writing.get(), 0);
  EXPECT_TRUE(ended) << "no end of file while the program ran: it held the file open";
  EXPECT_TRUE(childAlive);
  EXPECT_EQ(Difference(got, alone), "");
}

void Ignore(int) {}

// An interval timer whose handler does not restart interrupted calls, as event loops and
// profilers install them, keeps interrupting the writes into a slow reader (and the open
// of the FIFO, which waits for the reader); the file is the same as without signals.
TEST(OutputStream, SignalsThatInterruptTheWritesChangeNothing) {
  TempDir dir;
  OpenDocument doc;
  FillPages(doc, 4);
  struct Case {
    int compress;
    bool readerFirst; // else the writer's open waits for the reader
  };
  for (const Case &c : {Case{1, true}, Case{0, true}, Case{1, false}, Case{0, false}}) {
    const int compress = c.compress;
    SCOPED_TRACE(std::string(compress ? "compressed" : "plain") +
                 (c.readerFirst ? ", the reader there first" : ", the reader late"));
    ASSERT_EQ(VELK_Compress(doc, compress), compress);
    ASSERT_EQ(VELK_WriteFile(doc, dir.File("alone.pdf").c_str()), 0);
    const std::string alone = ReadFile(dir.File("alone.pdf"));
    const std::string fifo =
        dir.File("fifo-" + std::to_string(compress) + std::to_string(c.readerFirst));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Only this thread takes the timer's signals: the reader blocks them.
    sigset_t alarmOnly, previousMask;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarmOnly, &previousMask), 0);
    std::string got;
    std::atomic<bool> ended{false}, done{false};
    std::thread reading([&] {
      if (!c.readerFirst) usleep(50000);
      const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        ended = ReadToEnd(fd, &got, std::chrono::seconds(60), 4096, 300);
        close(fd);
      }
      done = true;
    });
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr), 0);

    struct sigaction action {
    }, previousAction{};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    ASSERT_EQ(sigaction(SIGALRM, &action, &previousAction), 0);
    itimerval every{{0, 2000}, {0, 2000}}, off{};
    if (c.readerFirst) usleep(50000);
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    const int32_t result = VELK_WriteFile(doc, fifo.c_str());
    setitimer(ITIMER_REAL, &off, nullptr);
    // A write that gave up at its open leaves the reader waiting for a writer: one that
    // writes nothing ends its wait.
    while (!done) {
      const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (unblock >= 0) close(unblock);
      usleep(10000);
    }
    reading.join();
    sigaction(SIGALRM, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(Difference(got, alone), "");
  }
}

} // namespace
