// compression_pool_test.cpp - writes whose contents streams the worker pool compresses
// ahead of the writer give byte for byte the file that the writer alone gives, however
// many threads, whatever the page sizes, with writes on several threads at once, and when
// allocations or writes fail at any point.
#include "base/heap.h"
#include "base/thread_limit.h"
#include "base/worker_pool.h"
#include "support/fault_seams.h"
#include "support/pdf_readers.h"
#include "support/random_document.h"
#include "velk.h"
#include "writer/contents_prefetch.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace velk::test;

namespace {

// Sets the pool's thread limit (1: every write on its caller's thread alone) and lets
// every document of two pages or more use the pool; puts both back at the end.
class PoolSetting {
public:
  explicit PoolSetting(int32_t limit) {
    velk::pool::SetLimitForTesting(limit);
    velk::writer::SetPrefetchThresholdForTesting(1);
  }
  ~PoolSetting() {
    velk::writer::SetPrefetchThresholdForTesting(0);
    velk::pool::SetLimitForTesting(0);
  }
};

// Pages of every size that a contents stream takes a different path for.
std::vector<std::string> PagesOfEverySize() {
  std::mt19937 random(23);
  auto text = [&random](size_t length, const char *alphabet, size_t letters) {
    std::string s(length, ' ');
    for (char &c : s) c = alphabet[random() % letters];
    return s;
  };
  std::string noise(1 << 20, ' '); // not compressible: the stream would be longer, so plain
  for (char &c : noise) c = static_cast<char>(1 + random() % 255);
  return {
      "",                                               // an empty page
      "q",                                              // one byte
      text(65537, "ab (c) Tj\n", 10),                   // 64 KiB + 1
      text(3 << 20, "BT /F1 12 Tf (word) Tj ET\n", 26), // several MiB
      noise,
      text(200, "0123 m l S\n", 11),
      "",
      text(5000, "(text) Tj T*\n", 13),
      "x",
  };
}

// Writes a compressed document with one page per text to path and returns the file.
std::string WritePages(const std::vector<std::string> &pages, const std::string &path,
                       int32_t *result = nullptr) {
  VELK_Document *doc = VELK_Init();
  EXPECT_NE(doc, nullptr);
  for (const std::string &page : pages) {
    EXPECT_NE(VELK_StartPage(doc), nullptr);
    if (!page.empty()) {
      EXPECT_EQ(VELK_AppendData(doc, page.c_str()), VELK_OK);
    }
  }
  const int32_t written = VELK_WriteFile(doc, path.c_str());
  if (result != nullptr) *result = written;
  VELK_Done(doc);
  return written == VELK_OK ? ReadFile(path) : std::string();
}

// A document of many small pages, so that every worker has several to take.
std::vector<std::string> ManySmallPages() {
  std::vector<std::string> pages;
  for (int p = 0; p < 48; ++p) {
    std::string page;
    for (int line = 0; line < 40; ++line)
      page += "(" + std::to_string(p * 1000 + line * 37) + " lines of page text) Tj T*\n";
    pages.push_back(page);
  }
  return pages;
}

constexpr int32_t kLimits[] = {2, 3, 8, 32};

TEST(CompressionPool, FilesAreThoseOfTheSerialWriteAtEveryThreadCount) {
  TempDir dir;
  const std::vector<std::vector<std::string>> documents = {PagesOfEverySize(), ManySmallPages()};
  std::vector<std::string> serial;
  std::vector<MadeDocument> randomSerial;
  {
    PoolSetting setting(1);
    for (size_t d = 0; d < documents.size(); ++d)
      serial.push_back(WritePages(documents[d], dir.File("serial-" + std::to_string(d))));
    for (uint32_t seed = 0; seed < 16; ++seed)
      randomSerial.push_back(MakeRandomDocument(seed, dir.File("random-serial")));
    EXPECT_EQ(velk::pool::WorkerCount(), 0) << "a limit of 1 started workers";
  }
  // The serial file, read by zlib: each page's stream holds its text, compressed or plain.
  std::vector<std::string> texts;
  for (const StreamObject &stream : FindStreams(serial[0])) {
    std::string text = stream.data;
    if (stream.dictionary.find("/FlateDecode") != std::string::npos) {
      ASSERT_TRUE(ZlibInflate(stream.data, &text)) << stream.number;
    }
    texts.push_back(text);
  }
  ASSERT_EQ(texts, documents[0]);
  for (int32_t limit : kLimits) {
    SCOPED_TRACE(std::to_string(limit) + " threads");
    PoolSetting setting(limit);
    for (size_t d = 0; d < documents.size(); ++d) {
      for (int repeat = 0; repeat < 3; ++repeat) { // the work falls differently each time
        const std::string file = WritePages(documents[d], dir.File("pool"));
        EXPECT_EQ(Difference(file, serial[d]), "") << "document " << d;
      }
    }
    EXPECT_EQ(velk::pool::WorkerCount(), limit - 1);
    for (uint32_t seed = 0; seed < 16; ++seed)
      EXPECT_TRUE(MakeRandomDocument(seed, dir.File("random-pool")) == randomSerial[seed])
          << "seed " << seed;
  }
}

// A writer that never waits for a worker makes the page itself and drops the worker's
// stream when it comes: the file is the same and every block comes back.
TEST(CompressionPool, AWriterThatMakesAWorkersPageItselfWritesTheSameFile) {
  TempDir dir;
  const std::vector<std::vector<std::string>> documents = {PagesOfEverySize(), ManySmallPages()};
  std::vector<std::string> serial;
  {
    PoolSetting setting(1);
    for (size_t d = 0; d < documents.size(); ++d)
      serial.push_back(WritePages(documents[d], dir.File("serial")));
  }
  PoolSetting setting(8);
  velk::writer::SetPatienceForTesting(0);
  for (size_t d = 0; d < documents.size(); ++d) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      const int64_t blocks = velk::heap::LiveBlocks();
      EXPECT_EQ(Difference(WritePages(documents[d], dir.File("pool")), serial[d]), "");
      EXPECT_EQ(velk::heap::LiveBlocks(), blocks);
    }
  }
  velk::writer::SetPatienceForTesting(-1);
}

// A one-page document never starts a worker, however long its page; nor does a document
// whose pages hold less text than the threshold, however many pages it has.
TEST(CompressionPool, OnePageAndSmallDocumentsStartNoWorker) {
  TempDir dir;
  velk::pool::SetLimitForTesting(8); // no workers until a write starts them
  ASSERT_EQ(velk::pool::WorkerCount(), 0);
  EXPECT_FALSE(WritePages({std::string(3 << 20, 'a')}, dir.File("one")).empty());
  EXPECT_EQ(velk::pool::WorkerCount(), 0) << "a one-page document started the pool";
  const std::vector<std::string> small(10, std::string(5400, 'b'));
  EXPECT_FALSE(WritePages(small, dir.File("ten")).empty());
  EXPECT_EQ(velk::pool::WorkerCount(), 0) << "ten pages below the threshold started the pool";
  std::vector<std::string> large = small;
  large.resize(13, std::string(5400, 'c')); // past 64 KiB of text
  EXPECT_FALSE(WritePages(large, dir.File("thirteen")).empty());
  EXPECT_EQ(velk::pool::WorkerCount(), 7);
  velk::pool::SetLimitForTesting(0);
}

// Writes on several threads at once share the pool, and each gets its own file.
TEST(CompressionPool, WritesOnSeveralThreadsShareThePool) {
  TempDir dir;
  const std::vector<std::string> pages = ManySmallPages();
  std::string serial;
  {
    PoolSetting setting(1);
    serial = WritePages(pages, dir.File("serial"));
  }
  PoolSetting setting(6);
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 6; ++k) {
        const std::string file = WritePages(pages, dir.File("t" + std::to_string(t)));
        const std::string difference = Difference(file, serial);
        if (!difference.empty()) failures[t] += difference + "; ";
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(velk::pool::WorkerCount(), 5);
}

// Every allocation of the calling thread made to fail in turn, first while workers
// compress as they can, then while every worker's page is left to the writer (its
// allocation fails), so that the writer surely compresses pages of its own: a failure in
// what the pool adds (the write's task list) leaves the write to the caller alone, with
// the same file; a failure where the serial write allocates fails the write as it does
// there. The caller's blocks all come back either way, streams that workers made included.
TEST(CompressionPool, EveryAllocationOfTheCallerFailingGivesASerialResult) {
  TempDir dir;
  const std::vector<std::string> pages = ManySmallPages();
  std::string serial;
  {
    PoolSetting setting(1);
    serial = WritePages(pages, dir.File("serial"));
  }
  PoolSetting setting(4);
  VELK_Document *doc = VELK_Init();
  for (const std::string &page : pages) {
    VELK_StartPage(doc);
    VELK_AppendData(doc, page.c_str());
  }
  const std::string path = dir.File("pool");
  for (bool workersFail : {false, true}) {
    SCOPED_TRACE(workersFail ? "every worker's page left to the writer" : "workers at work");
    velk::pool::FailTaskAllocation(workersFail ? velk::pool::kEveryTask : 0, 1);
    int failed = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      const int64_t blocks = velk::heap::LiveBlocks();
      int32_t result;
      uint64_t attempts;
      {
        FailAllocation fail(n);
        result = VELK_WriteFile(doc, path.c_str());
        attempts = fail.Attempts();
      }
      EXPECT_EQ(velk::heap::LiveBlocks(), blocks);
      if (result == VELK_OK) {
        EXPECT_EQ(Difference(ReadFile(path), serial), "");
      } else {
        EXPECT_EQ(result, VELK_ERR_HANDLE);
        EXPECT_NE(n, 1u) << "the task list's allocation failed the write";
        ++failed;
      }
      if (attempts < n) break; // the write made fewer attempts: nothing failed
    }
    // With every page the writer's, each of its pages' allocations fails the write.
    if (workersFail) {
      EXPECT_EQ(failed, static_cast<int>(pages.size()));
    }
    velk::pool::FailTaskAllocation(0, 0);
  }
  EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  EXPECT_EQ(Difference(ReadFile(path), serial), "");
  VELK_Done(doc);
}

// A worker's allocation failing (its page's work area, or its encoder record when it
// could not make one at its start) leaves its page to the writer: the write succeeds with
// the same file.
TEST(CompressionPool, AnAllocationFailingInAWorkerLeavesItsPageToTheWriter) {
  TempDir dir;
  const std::vector<std::string> pages = ManySmallPages();
  std::string serial;
  {
    PoolSetting setting(1);
    serial = WritePages(pages, dir.File("serial"));
  }
  // The writer waits as long as it takes for a worker's page, so that the workers, not
  // the writer, reach the failing allocations even where threads run slowly (valgrind).
  velk::writer::SetPatienceForTesting(int64_t{10} * 1000 * 1000 * 1000);
  int reached = 0;
  for (bool withoutRecords : {false, true}) {
    for (uint64_t attempt : {1, 2}) {
      for (uint64_t task = 1; task <= pages.size(); task += 5) {
        SCOPED_TRACE(std::string(withoutRecords ? "workers without records: " : "") + "attempt " +
                     std::to_string(attempt) + " of task " + std::to_string(task));
        // The workers start at the write's offer: their preparations fail while it lasts.
        velk::pool::FailWorkerPreparation(withoutRecords);
        PoolSetting setting(4); // new workers
        velk::pool::FailTaskAllocation(task, attempt);
        int32_t result;
        const std::string file = WritePages(pages, dir.File("pool"), &result);
        const uint64_t run = velk::pool::TasksRun();
        velk::pool::FailTaskAllocation(0, 0);
        velk::pool::FailWorkerPreparation(false);
        EXPECT_EQ(result, VELK_OK);
        EXPECT_EQ(Difference(file, serial), "");
        if (run >= task) ++reached; // else the writer took the rest: no such task ran
      }
    }
  }
  velk::writer::SetPatienceForTesting(-1);
  EXPECT_GT(reached, 0) << "workers took too few of the pages to test their failures";
}

// Every write of the output made to fail in turn: the write fails, no more pages are
// started, and everything is given back before the call returns.
TEST(CompressionPool, AWriteFailingAtAnyPointReleasesEverything) {
  TempDir dir;
  PoolSetting setting(8);
  std::vector<std::string> pages = ManySmallPages();
  pages.resize(20);
  VELK_Document *doc = VELK_Init();
  for (const std::string &page : pages) {
    VELK_StartPage(doc);
    VELK_AppendData(doc, page.c_str());
  }
  const std::string path = dir.File("pool");
  ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  const std::string whole = ReadFile(path);
  const int descriptors = OpenDescriptors();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    const int64_t blocks = velk::heap::LiveBlocks();
    int32_t result;
    uint64_t writes;
    {
      FailWrite fail(n);
      result = VELK_WriteFile(doc, path.c_str());
      writes = fail.Writes();
    }
    EXPECT_EQ(velk::heap::LiveBlocks(), blocks);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    if (writes < n) {
      EXPECT_EQ(result, VELK_OK);
      break;
    }
    EXPECT_EQ(result, VELK_ERR_HANDLE);
    // What was written is the start of the whole file.
    const std::string partial = ReadFile(path);
    EXPECT_EQ(whole.compare(0, partial.size(), partial), 0);
  }
  EXPECT_EQ(Difference(ReadFile(path), whole), "");
  VELK_Done(doc);
}

TEST(ThreadLimit, TheSettingIsADecimalNumberOfAtLeastOne) {
  struct Case {
    const char *text;
    int32_t cap;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {"0", 0},
      {"1", 1},
      {"8", 8},
      {"0032", 32},
      {" 4", 0},
      {"4 ", 0},
      {"+4", 0},
      {"-1", 0},
      {"4x", 0},
      {"0x10", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", 0},
      {"99999999999999999999", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(velk::threads::ParseThreadsSetting(c.text), c.cap) << (c.text ? c.text : "null");
}

TEST(ThreadLimit, AQuotaGivesItsWholeCpusRoundedUp) {
  EXPECT_EQ(velk::threads::QuotaCpus(-1, 100000), 0); // no quota
  EXPECT_EQ(velk::threads::QuotaCpus(100000, 0), 0);  // no period
  EXPECT_EQ(velk::threads::QuotaCpus(100000, 100000), 1);
  EXPECT_EQ(velk::threads::QuotaCpus(150000, 100000), 2);
  EXPECT_EQ(velk::threads::QuotaCpus(1000, 100000), 1); // a sliver is still one
  EXPECT_EQ(velk::threads::QuotaCpus(400000, 100000), 4);
}

TEST(ThreadLimit, TheUsableCpusAreAtMostThoseOfTheAffinityMask) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_GE(velk::threads::UsableCpus(), 1);
  EXPECT_LE(velk::threads::UsableCpus(), CPU_COUNT(&set));
  EXPECT_LE(velk::threads::ThreadLimit(), velk::threads::UsableCpus());
}

} // namespace
