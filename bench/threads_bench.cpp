// threads_bench.cpp - documents per second on 1, 2, 4 and 8 threads and on half the
// machine's cores, each thread building and writing compressed documents of its own.
//
// Documents: 1,000 pages and 1 page of 60 lines of 80 columns, compressed, written to
// /dev/null so that no disk is timed. Lines come from a pool made before the clock starts.
// Each thread makes a fixed number of documents (the same for every thread count); all
// threads start together, and the time runs until the last one is done. Every case runs
// once per round (3), and the table shows the median of the rounds and its ratio over one
// thread, and the processor time that the threads spent per document. A thread count above
// the cores is left out.
//
//   threads_bench [--rounds N]
#include "bench_clock.h"
#include "text_source.h"
#include "velk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velk::bench;

constexpr int kLines = 60;
constexpr size_t kColumns = 80;
constexpr int kPoolPages = 100;

struct Case {
  const char *name;
  int pages;
  int documentsPerThread;
};
const Case kCases[] = {{"1,000 pages", 1000, 3}, {"1 page", 1, 3000}};

std::vector<std::string> MakePool() {
  WordStream words(0x5EED0010);
  std::vector<std::string> lines;
  for (int i = 0; i < kPoolPages * kLines; ++i) lines.push_back(words.Line(kColumns));
  return lines;
}

// Builds and writes one document; false when any call failed.
bool MakeDocument(const std::vector<std::string> &pool, int pages, size_t first) {
  VELK_Document *doc = VELK_Init();
  if (doc == nullptr) return false;
  bool ok = true;
  size_t next = first;
  for (int page = 0; page < pages && ok; ++page) {
    ok = VELK_StartPage(doc) != nullptr;
    for (int line = 0; line < kLines && ok; ++line) {
      const std::string &text = pool[next++ % pool.size()];
      ok = VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size())) == VELK_OK &&
           VELK_NewLine(doc) == VELK_OK;
    }
    ok = ok && VELK_EndPage(doc) == VELK_OK;
  }
  ok = ok && VELK_WriteFile(doc, "/dev/null") == VELK_OK;
  VELK_Done(doc);
  return ok;
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Measure {
  double rate;      // documents per second
  double cpuPerDoc; // processor seconds that the threads spent per document
};

// Documents per second of threads threads making the case's documents at once.
Measure Rate(const std::vector<std::string> &pool, const Case &c, unsigned threads) {
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::vector<double> cpu(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      const double cpuStart = ThreadSeconds();
      for (int d = 0; d < c.documentsPerThread; ++d) {
        if (!MakeDocument(pool, c.pages, (t * 7919 + static_cast<size_t>(d) * 61) * kLines))
          failed = true;
      }
      cpu[t] = ThreadSeconds() - cpuStart;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const double start = Seconds();
  go = true;
  for (std::thread &w : workers) w.join();
  const double elapsed = Seconds() - start;
  if (failed) {
    std::fprintf(stderr, "threads_bench: a document failed\n");
    std::exit(1);
  }
  const double documents = threads * c.documentsPerThread;
  double cpuTotal = 0;
  for (double x : cpu) cpuTotal += x;
  return {documents / elapsed, cpuTotal / documents};
}

} // namespace

int main(int argc, char **argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: threads_bench [--rounds N]\n");
      return 2;
    }
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::set<unsigned> countSet = {1, 2, 4, 8, std::max(1u, cores / 2)};
  std::vector<unsigned> counts;
  for (unsigned n : countSet) {
    if (n <= cores) counts.push_back(n);
  }
  const std::vector<std::string> pool = MakePool();

  // rates[case][count] and cpu[case][count]: one value per round.
  std::vector<std::vector<std::vector<double>>> rates(
      std::size(kCases), std::vector<std::vector<double>>(counts.size()));
  auto cpu = rates;
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (size_t c = 0; c < std::size(kCases); ++c) {
      for (size_t n = 0; n < counts.size(); ++n) {
        const Measure m = Rate(pool, kCases[c], counts[n]);
        rates[c][n].push_back(m.rate);
        cpu[c][n].push_back(m.cpuPerDoc);
      }
    }
  }

  std::printf("\nDocuments per second on several threads at once (compressed, 60 lines of 80 "
              "columns a page,\nwritten to /dev/null), median of %d rounds; this machine has %u "
              "cores (hardware threads).\n",
              rounds, cores);
  std::printf("The processor time per document shows what the threads cost each other, apart "
              "from the machine's\nother load, which the documents per second include.\n");
  std::printf("%-8s", "threads");
  for (const Case &c : kCases) std::printf(" | %12s docs/s %5s %9s", c.name, "x 1", "cpu/doc");
  std::printf(" | %s\n", "target (0.8 N)");
  for (size_t n = 0; n < counts.size(); ++n) {
    std::printf("%-8u", counts[n]);
    for (size_t c = 0; c < std::size(kCases); ++c) {
      const double rate = Median(rates[c][n]);
      const double perDoc = Median(cpu[c][n]);
      std::printf(" | %19.1f %5.2f %7.3g %s", rate, rate / Median(rates[c][0]),
                  perDoc >= 0.1 ? perDoc : perDoc * 1000, perDoc >= 0.1 ? "s " : "ms");
    }
    std::printf(" | %.1f\n", 0.8 * counts[n]);
  }
  return 0;
}
