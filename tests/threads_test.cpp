// threads_test.cpp - many threads make and write documents at the same time, and each
// gets byte for byte what one thread alone gets; the encoder records that calls lease.
#include "base/heap.h"
#include "flate/encoder_state.h"
#include "flate/zlib_stream.h"
#include "support/fault_seams.h"
#include "support/pdf_readers.h"
#include "support/random_document.h"
#include "velk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace velk::test;

namespace {

// The documents that the threads make, each made first by this thread alone.
constexpr uint32_t kSeeds = 16;
// Documents per thread in each round: the same work per thread whatever their number.
constexpr int kDocumentsPerThread = 8;

// The thread counts of the rounds: 2, the cores, and twice the cores.
std::vector<unsigned> ThreadCounts() {
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  std::set<unsigned> counts = {2, cores, 2 * cores};
  return {counts.begin(), counts.end()};
}

TEST(Threads, DocumentsMadeAtOnceAreThoseMadeAlone) {
  TempDir dir;
  std::vector<MadeDocument> alone;
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    alone.push_back(MakeRandomDocument(seed, dir.File("alone-" + std::to_string(seed))));
    ASSERT_FALSE(alone.back().file.empty()) << seed;
  }
  for (unsigned count : ThreadCounts()) {
    SCOPED_TRACE(std::to_string(count) + " threads");
    std::vector<std::string> failures(count);
    std::atomic<unsigned> ready{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t) {
      threads.emplace_back([&, t] {
        // All threads start together, so that their calls overlap from the first on.
        ++ready;
        while (ready.load() < count) std::this_thread::yield();
        for (int k = 0; k < kDocumentsPerThread; ++k) {
          const uint32_t seed = (t * 5 + static_cast<uint32_t>(k) * 7) % kSeeds;
          const std::string path = dir.File(std::to_string(t) + "-" + std::to_string(k));
          const MadeDocument made = MakeRandomDocument(seed, path);
          if (made.results != alone[seed].results) failures[t] += "results of " + path + "; ";
          const std::string difference = Difference(made.file, alone[seed].file);
          if (!difference.empty()) failures[t] += path + ": " + difference + "; ";
        }
      });
    }
    for (std::thread &thread : threads) thread.join();
    for (unsigned t = 0; t < count; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  }
}

// Registering, checking and releasing documents on many threads at once: each thread
// sees its own documents accepted until it releases them, and never another's stale one.
TEST(Threads, TheRegistryServesManyThreadsAtOnce) {
  const unsigned count = ThreadCounts().back();
  std::vector<int> failures(count);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < count; ++t) {
    threads.emplace_back([&failures, t] {
      std::mt19937 random(t);
      std::vector<VELK_Document *> docs;
      for (int step = 0; step < 400; ++step) {
        if (docs.size() < 8 && random() % 2 == 0) {
          docs.push_back(VELK_Init());
          if (docs.back() == nullptr) ++failures[t];
        } else if (!docs.empty()) {
          const size_t i = random() % docs.size();
          VELK_Document *gone = docs[i];
          docs.erase(docs.begin() + static_cast<long>(i));
          VELK_Done(gone);
        }
        for (VELK_Document *d : docs) failures[t] += VELK_Compress(d, 1) != 1;
      }
      for (VELK_Document *d : docs) VELK_Done(d);
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (unsigned t = 0; t < count; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

std::vector<uint8_t> Input(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> input(100000);
  for (uint8_t &b : input) b = static_cast<uint8_t>("abcdefgh  \n"[random() % 11]);
  return input;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t> &input) {
  std::vector<uint8_t> target(input.size() + input.size() / 8 + 64);
  const int32_t length =
      velk::flate::CompressToZlib(target.data(), static_cast<uint32_t>(target.size()), input.data(),
                                  static_cast<uint32_t>(input.size()));
  target.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return target;
}

// While one call holds the static record, another thread's compression uses a record of
// its own instead of waiting, and makes the same stream.
TEST(EncoderLease, ABusyStaticRecordSendsAThreadToItsOwn) {
  const std::vector<uint8_t> input = Input(1);
  const std::vector<uint8_t> expected = Compress(input);
  velk::flate::EncoderLease held;
  ASSERT_EQ(&held.Record(), &velk::flate::StaticEncoder());
  auto other = std::async(std::launch::async, [&input] { return Compress(input); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the other thread waited for the static record";
  EXPECT_EQ(other.get(), expected);
}

// A thread that cannot get memory for a record of its own waits for the static one and
// then compresses as usual: concurrency adds no failure.
TEST(EncoderLease, WithoutMemoryForItsOwnRecordAThreadWaitsForTheStaticOne) {
  const std::vector<uint8_t> input = Input(2);
  const std::vector<uint8_t> expected = Compress(input);
  std::promise<void> started;
  std::future<std::vector<uint8_t>> other;
  {
    velk::flate::EncoderLease held;
    held.Record();
    other = std::async(std::launch::async, [&input, &started] {
      FailAllocation fail(1); // this thread's next allocation: its record
      started.set_value();
      return Compress(input);
    });
    started.get_future().wait();
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the other thread did not wait";
  }
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(other.get(), expected);
}

// The inner calls of an exported call use the call's record.
TEST(EncoderLease, AnInnerLeaseHandsOutTheOuterOnesRecord) {
  velk::flate::EncoderLease outer;
  velk::flate::EncoderLease inner;
  EXPECT_EQ(&inner.Record(), &outer.Record());
}

// Each thread's allocation seam counts and fails that thread's attempts only.
TEST(Threads, TheFaultSeamsArePerThread) {
  FailAllocation fail(1);
  std::thread other([] {
    VELK_Document *doc = VELK_Init();
    EXPECT_NE(doc, nullptr) << "the seam reached another thread";
    VELK_Done(doc);
  });
  other.join();
  EXPECT_EQ(fail.Attempts(), 0u);
  EXPECT_EQ(VELK_Init(), nullptr) << "the seam's own thread";
}

} // namespace
