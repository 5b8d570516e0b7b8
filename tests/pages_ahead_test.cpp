// pages_ahead_test.cpp - pages that the worker pool compresses while later pages are drawn
// (VELK_CompressAhead) give byte for byte the files that one thread writes, whatever the
// pages' sizes, with writes between pages, compression turned off and on, workers that run
// out of memory, and documents released while their pages are being compressed.
#include "base/heap.h"
#include "base/worker_pool.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velk::test;

namespace {

// One step of making a document.
struct Step {
  enum Kind { kPage, kAppend, kWrite, kCompress, kAhead } kind;
  size_t length = 0; // kPage, kAppend: bytes of text
  int32_t flag = 0;  // kCompress, kAhead
};

// Contents text of the given length that compresses as page text does.
std::string PageText(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  static const char *const kWords[] = {"(lines of text) Tj T*\n", "BT /F1 12 Tf ", "ET\n",
                                       "(0123456789) Tj\n", "1 0 0 RG 10 10 m 90 90 l S\n"};
  std::string text;
  while (text.size() < length) text += kWords[random() % 5];
  text.resize(length);
  return text;
}

// Runs the steps; with ahead, the document asks for its pages to be compressed ahead before
// the first step. The files of the writes, in turn.
std::vector<std::string> RunSteps(const std::vector<Step> &steps, bool ahead, const TempDir &dir) {
  std::vector<std::string> files;
  VELK_Document *doc = VELK_Init();
  EXPECT_NE(doc, nullptr);
  if (ahead) {
    EXPECT_EQ(VELK_CompressAhead(doc, 1), VELK_OK);
  }
  uint32_t seed = 1;
  for (const Step &step : steps) {
    switch (step.kind) {
    case Step::kPage:
      EXPECT_NE(VELK_StartPage(doc), nullptr);
      [[fallthrough]];
    case Step::kAppend:
      if (step.length > 0) {
        EXPECT_EQ(VELK_AppendData(doc, PageText(step.length, seed++).c_str()), VELK_OK);
      }
      break;
    case Step::kWrite: {
      const std::string path = dir.File("write-" + std::to_string(files.size()));
      EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
      files.push_back(ReadFile(path));
      break;
    }
    case Step::kCompress:
      EXPECT_EQ(VELK_Compress(doc, step.flag), VELK_OK);
      break;
    case Step::kAhead:
      if (ahead) {
        EXPECT_EQ(VELK_CompressAhead(doc, step.flag), VELK_OK);
      }
      break;
    }
  }
  VELK_Done(doc);
  return files;
}

std::vector<Step> Pages(int count, size_t from, size_t step) {
  std::vector<Step> pages;
  for (int p = 0; p < count; ++p) pages.push_back({Step::kPage, from + step * (p % 7)});
  return pages;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step> &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Step kWrite{Step::kWrite};

struct Case {
  const char *name;
  std::vector<Step> steps;
};

std::vector<Case> Cases() {
  return {
      {"many pages", Join({Pages(60, 2500, 700), {kWrite}})},
      {"sizes around the threshold",
       {{Step::kPage, 1023},
        {Step::kPage, 1024},
        {Step::kPage, 1025},
        {Step::kPage, 0},
        {Step::kPage, 70000},
        {Step::kPage, 1},
        {Step::kPage, 4096},
        kWrite}},
      {"written, more pages, written again",
       Join({Pages(20, 3000, 500), {kWrite}, Pages(25, 2000, 900), {kWrite, kWrite}})},
      {"the last page grows after a write",
       Join({Pages(12, 4000, 100), {kWrite, {Step::kAppend, 5000}, kWrite}})},
      {"compression off for some pages", Join({Pages(8, 3000, 300),
                                               {{Step::kCompress, 0}},
                                               Pages(8, 3000, 300),
                                               {{Step::kCompress, 1}},
                                               Pages(8, 3000, 300),
                                               {kWrite, {Step::kCompress, 0}, kWrite}})},
      {"ahead turned off and on", Join({Pages(10, 3000, 300),
                                        {{Step::kAhead, 0}},
                                        Pages(10, 3000, 300),
                                        {{Step::kAhead, 1}},
                                        Pages(10, 3000, 300),
                                        {kWrite}})},
  };
}

class Limit {
public:
  explicit Limit(int32_t limit) { velk::pool::SetLimitForTesting(limit); }
  ~Limit() { velk::pool::SetLimitForTesting(0); }
};

TEST(PagesAhead, FilesAreThoseOfOneThreadWhateverTheSteps) {
  TempDir dir;
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> serial;
    {
      Limit limit(1);
      serial = RunSteps(c.steps, false, dir);
    }
    for (int32_t threads : {1, 2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      Limit limit(threads);
      for (int repeat = 0; repeat < 3; ++repeat) { // the work falls differently each time
        const std::vector<std::string> files = RunSteps(c.steps, true, dir);
        ASSERT_EQ(files.size(), serial.size());
        for (size_t f = 0; f < files.size(); ++f)
          EXPECT_EQ(Difference(files[f], serial[f]), "") << "write " << f;
      }
    }
  }
}

// Pages offered start the pool before any write, unless the limit is 1, and the write uses
// the streams made: once the workers have made every page but the last, the write offers them
// no more. A bad handle is rejected.
TEST(PagesAhead, PagesStartThePoolAndTheWriteTakesTheirStreams) {
  EXPECT_EQ(VELK_CompressAhead(nullptr, 1), VELK_ERR_HANDLE);
  TempDir dir;
  const std::vector<Step> steps = Join({Pages(20, 5000, 0), {kWrite}});
  std::vector<std::string> serial;
  {
    Limit one(1);
    serial = RunSteps(steps, false, dir);
  }
  for (int32_t threads : {1, 6}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Limit limit(threads);
    ASSERT_EQ(velk::pool::WorkerCount(), 0);
    velk::pool::FailTaskAllocation(0, 0); // counts the tasks run from here
    VELK_Document *doc = VELK_Init();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(VELK_CompressAhead(doc, 1), VELK_OK);
    for (int p = 0; p < 20; ++p) {
      ASSERT_NE(VELK_StartPage(doc), nullptr);
      ASSERT_EQ(VELK_AppendData(doc, PageText(5000, p + 1).c_str()), VELK_OK);
    }
    // The first worker makes the others; the workers make the pages: a while at most.
    const int32_t workers = threads - 1;
    const uint64_t pages = threads > 1 ? 19 : 0;
    for (int wait = 0;
         wait < 5000 && (velk::pool::WorkerCount() != workers || velk::pool::TasksRun() != pages);
         ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(velk::pool::WorkerCount(), workers);
    EXPECT_EQ(velk::pool::TasksRun(), pages);
    const std::string path = dir.File("ahead");
    EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
    EXPECT_EQ(velk::pool::TasksRun(), pages) << "the write compressed the pages again";
    EXPECT_EQ(Difference(ReadFile(path), serial[0]), "");
    VELK_Done(doc);
  }
}

// The streams that wait for a write stay within a few MiB: once they reach that, the pages
// that finish are left to the write, which makes the same file.
TEST(PagesAhead, AtMostAFewMiBOfStreamsWaitForTheWrite) {
  TempDir dir;
  std::mt19937 random(5);
  std::vector<std::string> texts;
  for (int p = 0; p < 40; ++p) { // 200 KB each, of letters: streams of about 120 KB
    std::string text(200000, ' ');
    for (char &c : text) c = static_cast<char>('a' + random() % 26);
    texts.push_back(text);
  }
  auto write = [&dir, &texts](bool ahead, const std::string &name) {
    VELK_Document *doc = VELK_Init();
    EXPECT_NE(doc, nullptr);
    if (ahead) {
      EXPECT_EQ(VELK_CompressAhead(doc, 1), VELK_OK);
    }
    for (const std::string &text : texts) {
      EXPECT_NE(VELK_StartPage(doc), nullptr);
      EXPECT_EQ(VELK_AppendData(doc, text.c_str()), VELK_OK);
    }
    if (ahead) { // until the workers are idle, a while at most
      uint64_t run = UINT64_MAX;
      for (int wait = 0; wait < 100 && velk::pool::TasksRun() != run; ++wait) {
        run = velk::pool::TasksRun();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    const uint64_t ahead_run = velk::pool::TasksRun();
    EXPECT_EQ(VELK_WriteFile(doc, dir.File(name).c_str()), VELK_OK);
    VELK_Done(doc);
    return ahead_run;
  };
  {
    Limit one(1);
    write(false, "serial");
  }
  Limit limit(4);
  velk::pool::FailTaskAllocation(0, 0); // counts the tasks run from here
  const uint64_t made = write(true, "ahead");
  // However fast the workers (as many as the streams and texts that fit the bound), fewer than
  // the 39 finished pages.
  EXPECT_LT(made, 39u) << "every finished page was made ahead";
  EXPECT_EQ(Difference(ReadFile(dir.File("ahead")), ReadFile(dir.File("serial"))), "");
}

// A document released at any moment while its pages are being compressed gives back
// everything (the caller's count of blocks is as before), and so does one whose workers
// could not get memory for their pages, whose file is that of one thread.
TEST(PagesAhead, ReleasedAtAnyMomentAndWorkersWithoutMemory) {
  Limit limit(8);
  for (int round = 0; round < 24; ++round) {
    const int64_t blocks = velk::heap::LiveBlocks();
    VELK_Document *doc = VELK_Init();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(VELK_CompressAhead(doc, 1), VELK_OK);
    for (int p = 0; p < 30; ++p) {
      ASSERT_NE(VELK_StartPage(doc), nullptr);
      ASSERT_EQ(VELK_AppendData(doc, PageText(6000, p).c_str()), VELK_OK);
    }
    if (round % 3 != 0) usleep(static_cast<useconds_t>(round * 40));
    VELK_Done(doc);
    EXPECT_EQ(velk::heap::LiveBlocks(), blocks) << "round " << round;
  }
  TempDir dir;
  const std::vector<Step> steps = Join({Pages(30, 3000, 400), {kWrite}});
  std::vector<std::string> serial;
  {
    Limit one(1);
    serial = RunSteps(steps, false, dir);
  }
  for (uint64_t task : {uint64_t{1}, uint64_t{7}, velk::pool::kEveryTask}) {
    for (uint64_t attempt : {1, 2}) {
      SCOPED_TRACE("attempt " + std::to_string(attempt) + " of task " + std::to_string(task));
      velk::pool::FailTaskAllocation(task, attempt);
      const std::vector<std::string> files = RunSteps(steps, true, dir);
      velk::pool::FailTaskAllocation(0, 0);
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(Difference(files[0], serial[0]), "");
    }
  }
}

} // namespace
