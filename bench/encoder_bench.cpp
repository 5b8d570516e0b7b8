// encoder_bench.cpp - the library's encoder against zlib's compress2 and libdeflate, both
// at level 6, on the pinned corpus and on page-sized slices.
//
// The three encoders run in one process, interleaved: each round times every encoder on
// every entry, in an order that rotates from round to round, and the tables show the
// median of the rounds. A timing repeats its call until it has run for at least
// kMinSeconds, so small inputs are timed over many calls. Every stream of the library is
// inflated by zlib once and compared with its input before anything is timed.
//
//   encoder_bench [--rounds N] [--print-hashes] [--velk-only]
//
// --velk-only compresses every entry and slice once with the library alone, untimed: a
// fixed workload for callgrind or perf.
#include "bench_clock.h"
#include "corpus.h"
#include "flate/zlib_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace velk::bench;

constexpr double kMinSeconds = 0.02;
constexpr size_t kSliceSizes[] = {2048, 8192, 32768};
constexpr size_t kSliceSpan = 2 << 20; // bytes of each source cut into slices

libdeflate_compressor *deflater = nullptr;

// Room for any stream of the three encoders: stored blocks add 5 bytes per 32 KiB at most.
size_t TargetRoom(size_t n) {
  return n + n / 64 + 64;
}

size_t CompressVelk(uint8_t *out, size_t room, const uint8_t *in, size_t n) {
  int32_t length =
      velk::flate::CompressToZlib(out, static_cast<uint32_t>(room), in, static_cast<uint32_t>(n));
  if (length < 0 || static_cast<size_t>(length) > room) {
    std::fprintf(stderr, "encoder_bench: stream does not fit %zu bytes\n", room);
    std::exit(1);
  }
  return static_cast<size_t>(length);
}

size_t CompressZlib(uint8_t *out, size_t room, const uint8_t *in, size_t n) {
  uLongf length = room;
  if (compress2(out, &length, in, n, 6) != Z_OK) {
    std::fprintf(stderr, "encoder_bench: compress2 failed\n");
    std::exit(1);
  }
  return length;
}

size_t CompressLibdeflate(uint8_t *out, size_t room, const uint8_t *in, size_t n) {
  size_t length = libdeflate_zlib_compress(deflater, in, n, out, room);
  if (length == 0) {
    std::fprintf(stderr, "encoder_bench: libdeflate_zlib_compress failed\n");
    std::exit(1);
  }
  return length;
}

struct Encoder {
  const char *name;
  size_t (*compress)(uint8_t *, size_t, const uint8_t *, size_t);
};
const Encoder kEncoders[] = {
    {"velk", CompressVelk}, {"zlib", CompressZlib}, {"libdeflate", CompressLibdeflate}};
constexpr int kEncoderCount = 3;

std::vector<uint8_t> target;

// One pass over the data: the whole buffer in one call, or slice after slice.
size_t Pass(const Encoder &encoder, const std::vector<uint8_t> &data, size_t slice) {
  size_t total = 0;
  size_t step = slice ? slice : data.size();
  for (size_t at = 0; at < data.size(); at += step) {
    size_t n = std::min(step, data.size() - at);
    total += encoder.compress(target.data(), target.size(), data.data() + at, n);
  }
  return total;
}

// Seconds per pass, measured over as many passes as fill kMinSeconds.
double TimePass(const Encoder &encoder, const std::vector<uint8_t> &data, size_t slice) {
  int passes = 0;
  double start = Seconds(), elapsed;
  do {
    Pass(encoder, data, slice);
    ++passes;
    elapsed = Seconds() - start;
  } while (elapsed < kMinSeconds);
  return elapsed / passes;
}

void VerifyVelk(const CorpusEntry &entry) {
  size_t length = CompressVelk(target.data(), target.size(), entry.data.data(), entry.data.size());
  std::vector<uint8_t> back(entry.data.size() + 1);
  uLongf backLength = back.size();
  if (uncompress(back.data(), &backLength, target.data(), length) != Z_OK ||
      backLength != entry.data.size() ||
      std::memcmp(back.data(), entry.data.data(), backLength) != 0) {
    std::fprintf(stderr, "encoder_bench: the stream of %s does not inflate to its input\n",
                 entry.name.c_str());
    std::exit(1);
  }
}

struct Workload {
  std::string name;
  std::string kind;
  const std::vector<uint8_t> *data = nullptr;
  size_t slice = 0;                         // 0: the whole entry in one call
  size_t calls = 1;                         // calls per pass
  size_t sizes[kEncoderCount] = {};         // output bytes per pass
  std::vector<double> times[kEncoderCount]; // seconds per pass, one per round
};

Workload MakeWorkload(const std::string &name, const std::string &kind,
                      const std::vector<uint8_t> &data, size_t slice) {
  Workload w;
  w.name = name;
  w.kind = kind;
  w.data = &data;
  w.slice = slice;
  w.calls = slice ? (data.size() + slice - 1) / slice : 1;
  return w;
}

double MBps(size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

} // namespace

int main(int argc, char **argv) {
  int rounds = 5;
  bool printHashes = false, velkOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--print-hashes")) {
      printHashes = true;
    } else if (!std::strcmp(argv[i], "--velk-only")) {
      velkOnly = true;
    } else {
      std::fprintf(stderr, "usage: encoder_bench [--rounds N] [--print-hashes] [--velk-only]\n");
      return 2;
    }
  }
  std::vector<CorpusEntry> corpus = AssembleCorpus(printHashes);
  if (printHashes) return 0;
  deflater = libdeflate_alloc_compressor(6);
  if (deflater == nullptr) return 1;

  size_t largest = 0;
  for (const CorpusEntry &entry : corpus) largest = std::max(largest, entry.data.size());
  target.resize(TargetRoom(largest));

  // Page-sized sources: the library's content-stream text, and the package files one
  // after another.
  std::vector<uint8_t> contentSpan, filesSpan;
  for (const CorpusEntry &entry : corpus) {
    if (entry.name == "content-8m")
      contentSpan.assign(entry.data.begin(), entry.data.begin() + kSliceSpan);
    if (entry.origin != "generated")
      filesSpan.insert(filesSpan.end(), entry.data.begin(), entry.data.end());
  }
  filesSpan.resize(std::min(filesSpan.size(), kSliceSpan));

  std::vector<Workload> work;
  for (const CorpusEntry &entry : corpus) {
    VerifyVelk(entry);
    work.push_back(MakeWorkload(entry.name, entry.kind, entry.data, 0));
  }
  const size_t wholeCount = work.size();
  for (size_t slice : kSliceSizes) {
    std::string k = std::to_string(slice / 1024) + "K";
    work.push_back(MakeWorkload("content " + k, "content stream", contentSpan, slice));
    work.push_back(MakeWorkload("files " + k, "package files", filesSpan, slice));
  }

  if (velkOnly) {
    size_t out = 0;
    for (Workload &w : work) out += Pass(kEncoders[0], *w.data, w.slice);
    std::printf("velk-only: %zu bytes out\n", out);
    return 0;
  }

  for (Workload &w : work) {
    for (int e = 0; e < kEncoderCount; ++e) w.sizes[e] = Pass(kEncoders[e], *w.data, w.slice);
  }
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (Workload &w : work) {
      for (int k = 0; k < kEncoderCount; ++k) {
        int e = (r + k) % kEncoderCount;
        w.times[e].push_back(TimePass(kEncoders[e], *w.data, w.slice));
      }
    }
  }

  std::printf("Encoder throughput, MB/s of input (median of %d interleaved rounds), and "
              "compressed sizes\n\n",
              rounds);
  std::printf("%-24s %-15s %9s | %8s %8s %8s | %6s %6s | %9s %9s %9s | %7s\n", "entry", "kind",
              "bytes", "velk", "zlib", "libdefl", "v/zlib", "v/ldef", "velk out", "zlib out",
              "ldef out", "v/zlib");
  size_t totalBytes = 0, totalOut[kEncoderCount] = {};
  double totalTime[kEncoderCount] = {};
  for (size_t i = 0; i < wholeCount; ++i) {
    Workload &w = work[i];
    size_t n = w.data->size();
    double mbps[kEncoderCount];
    for (int e = 0; e < kEncoderCount; ++e) {
      double t = Median(w.times[e]);
      mbps[e] = MBps(n, t);
      totalTime[e] += t;
      totalOut[e] += w.sizes[e];
    }
    totalBytes += n;
    std::printf("%-24s %-15s %9zu | %8.1f %8.1f %8.1f | %6.2f %6.2f | %9zu %9zu %9zu | %+6.2f%%\n",
                w.name.c_str(), w.kind.c_str(), n, mbps[0], mbps[1], mbps[2], mbps[0] / mbps[1],
                mbps[0] / mbps[2], w.sizes[0], w.sizes[1], w.sizes[2],
                100.0 * (static_cast<double>(w.sizes[0]) / static_cast<double>(w.sizes[1]) - 1));
  }
  double total[kEncoderCount];
  for (int e = 0; e < kEncoderCount; ++e) total[e] = MBps(totalBytes, totalTime[e]);
  std::printf("%-24s %-15s %9zu | %8.1f %8.1f %8.1f | %6.2f %6.2f | %9zu %9zu %9zu | %+6.2f%%\n",
              "TOTAL (bytes / time)", "", totalBytes, total[0], total[1], total[2],
              total[0] / total[1], total[0] / total[2], totalOut[0], totalOut[1], totalOut[2],
              100.0 * (static_cast<double>(totalOut[0]) / static_cast<double>(totalOut[1]) - 1));

  std::printf("\nPage-sized inputs: %zu KiB of each source cut into slices, compressed one "
              "after another; calls per second\n\n",
              kSliceSpan >> 10);
  std::printf("%-14s %6s | %9s %9s %9s | %6s %6s | %7s %7s %7s\n", "slices", "calls", "velk",
              "zlib", "libdefl", "v/zlib", "v/ldef", "velk MB/s", "zlib", "ldef");
  for (size_t i = wholeCount; i < work.size(); ++i) {
    Workload &w = work[i];
    double calls[kEncoderCount], mbps[kEncoderCount];
    for (int e = 0; e < kEncoderCount; ++e) {
      double t = Median(w.times[e]);
      calls[e] = static_cast<double>(w.calls) / t;
      mbps[e] = MBps(w.data->size(), t);
    }
    std::printf("%-14s %6zu | %9.0f %9.0f %9.0f | %6.2f %6.2f | %9.1f %7.1f %7.1f\n",
                w.name.c_str(), w.calls, calls[0], calls[1], calls[2], calls[0] / calls[1],
                calls[0] / calls[2], mbps[0], mbps[1], mbps[2]);
  }
  libdeflate_free_compressor(deflater);
  return 0;
}
