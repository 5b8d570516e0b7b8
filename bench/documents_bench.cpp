// documents_bench.cpp - whole documents through the public interface, against libharu
// building the same documents, in the same run.
//
// Documents: 1, 100, 1,000 and 10,000 pages of 60 lines of 80 columns, compressed and
// plain; and one page built by appends of 100-byte pieces (100 of them make 10 KB,
// 100,000 make 10 MB), which libharu draws as lines of the same text. Each document is
// built and written in a child process of its own, which repeats it until it has run for
// S seconds (0.5; at least three times) and reports the medians; its parent reads the
// child's peak resident size from getrusage(RUSAGE_CHILDREN). Every case runs once per
// round (3), the libraries in turns, and the tables show the median of the rounds.
// Inputs come from a pool made before the clock starts (100 pages, or 10,000 pieces,
// used in turn), so that they do not weigh on the peak; a run with no pages measures what
// the pool and the libraries take. Every repetition writes a new file in DIR ($TMPDIR or
// /tmp). A last table runs compressed documents of 1, 10 and 1,000 pages with VELK_THREADS
// set to 1, 2, 4 and 8 and unset, and states the usable CPUs and the load average.
//
//   documents_bench [--lib velk|haru] [--rounds N] [--min-seconds S] [--dir DIR]
//   documents_bench --work velk|haru pages|appends z|plain COUNT PATH MIN_SECONDS
#include "bench_clock.h"
#include "text_source.h"
#include "velk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <hpdf.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace velk::bench;

constexpr int kLines = 60;
constexpr size_t kColumns = 80;
constexpr int kPoolPages = 100;
constexpr int kPoolPieces = 10000;
constexpr size_t kPieceSize = 100; // "(" + 91 escaped bytes + ") Tj T*\n"
constexpr size_t kPieceBody = kPieceSize - 9;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "documents_bench: %s failed\n", what);
  std::exit(1);
}

// --- the worker -------------------------------------------------------------------------

struct Pool {
  std::vector<std::string> lines;  // pages: kPoolPages * kLines lines of kColumns
  std::vector<std::string> raw;    // appends: the text of each piece, unescaped
  std::vector<std::string> pieces; // appends: the content-stream piece of exactly kPieceSize
};

Pool MakePool(bool pages) {
  Pool pool;
  WordStream words(0x5EED0003);
  if (pages) {
    for (int i = 0; i < kPoolPages * kLines; ++i) pool.lines.push_back(words.Line(kColumns));
    return pool;
  }
  for (int i = 0; i < kPoolPieces; ++i) {
    std::string source = words.Line(2 * kPieceBody), raw, body;
    for (char c : source) {
      bool escaped = c == '(' || c == ')' || c == '\\';
      if (body.size() + (escaped ? 2 : 1) > kPieceBody) c = ' ', escaped = false;
      if (escaped) body += '\\';
      body += c;
      raw += c;
      if (body.size() == kPieceBody) break;
    }
    pool.raw.push_back(raw);
    pool.pieces.push_back("(" + body + ") Tj T*\n");
    if (pool.pieces.back().size() != kPieceSize) Fail("piece size");
  }
  return pool;
}

struct Times {
  double build, write, release;
};

Times VelkDocument(const Pool &pool, bool pages, bool compressed, int count, int first,
                   const char *path) {
  double t0 = Seconds();
  VELK_Document *doc = VELK_Init();
  if (doc == nullptr) Fail("VELK_Init");
  if (!compressed && VELK_Compress(doc, 0) != 0) Fail("VELK_Compress");
  if (pages) {
    for (int p = 0; p < count; ++p) {
      if (VELK_StartPage(doc) == nullptr) Fail("VELK_StartPage");
      const std::string *lines =
          &pool.lines[static_cast<size_t>((first + p) % kPoolPages) * kLines];
      for (int l = 0; l < kLines; ++l) {
        if (VELK_EmitText(doc, lines[l].data(), kColumns) != 0) Fail("VELK_EmitText");
        if (VELK_NewLine(doc) != 0) Fail("VELK_NewLine");
      }
      if (VELK_EndPage(doc) != 0) Fail("VELK_EndPage");
    }
  } else {
    if (VELK_StartPage(doc) == nullptr) Fail("VELK_StartPage");
    if (VELK_NewLine(doc) != 0) Fail("VELK_NewLine");
    for (int i = 0; i < count; ++i) {
      if (VELK_AppendData(doc,
                          pool.pieces[static_cast<size_t>((first + i) % kPoolPieces)].c_str()) != 0)
        Fail("VELK_AppendData");
    }
    if (VELK_EndPage(doc) != 0) Fail("VELK_EndPage");
  }
  double t1 = Seconds();
  if (VELK_WriteFile(doc, path) != 0) Fail("VELK_WriteFile");
  double t2 = Seconds();
  VELK_Done(doc);
  double t3 = Seconds();
  return {t1 - t0, t2 - t1, t3 - t2};
}

void HaruError(HPDF_STATUS error, HPDF_STATUS detail, void *) {
  std::fprintf(stderr, "documents_bench: libharu error 0x%04X (%u)\n", static_cast<unsigned>(error),
               static_cast<unsigned>(detail));
  std::exit(1);
}

HPDF_Page HaruPage(HPDF_Doc pdf, HPDF_Font font) {
  HPDF_Page page = HPDF_AddPage(pdf);
  HPDF_Page_SetWidth(page, 594);
  HPDF_Page_SetHeight(page, 840);
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, font, 12);
  HPDF_Page_SetTextLeading(page, 12);
  HPDF_Page_MoveTextPos(page, 50, 760);
  return page;
}

Times HaruDocument(const Pool &pool, bool pages, bool compressed, int count, int first,
                   const char *path) {
  double t0 = Seconds();
  HPDF_Doc pdf = HPDF_New(HaruError, nullptr);
  if (pdf == nullptr) Fail("HPDF_New");
  HPDF_SetCompressionMode(pdf, compressed ? HPDF_COMP_ALL : HPDF_COMP_NONE);
  HPDF_Font font = HPDF_GetFont(pdf, "Courier", "WinAnsiEncoding");
  if (pages) {
    for (int p = 0; p < count; ++p) {
      HPDF_Page page = HaruPage(pdf, font);
      const std::string *lines =
          &pool.lines[static_cast<size_t>((first + p) % kPoolPages) * kLines];
      for (int l = 0; l < kLines; ++l) {
        HPDF_Page_ShowText(page, lines[l].c_str());
        HPDF_Page_MoveToNextLine(page);
      }
      HPDF_Page_EndText(page);
    }
  } else {
    HPDF_Page page = HaruPage(pdf, font);
    for (int i = 0; i < count; ++i) {
      HPDF_Page_ShowText(page, pool.raw[static_cast<size_t>((first + i) % kPoolPieces)].c_str());
      HPDF_Page_MoveToNextLine(page);
    }
    HPDF_Page_EndText(page);
  }
  double t1 = Seconds();
  if (HPDF_SaveToFile(pdf, path) != HPDF_OK) Fail("HPDF_SaveToFile");
  double t2 = Seconds();
  HPDF_Free(pdf);
  double t3 = Seconds();
  return {t1 - t0, t2 - t1, t3 - t2};
}

int Work(char **argv) {
  bool velk = !std::strcmp(argv[0], "velk");
  bool pages = !std::strcmp(argv[1], "pages");
  bool compressed = !std::strcmp(argv[2], "z");
  int count = std::atoi(argv[3]);
  const char *path = argv[4];
  double minSeconds = std::atof(argv[5]);
  Pool pool = MakePool(pages);
  if (count == 0) {
    std::printf("reps=0 build=0 write=0 release=0 size=0\n");
    return 0;
  }
  std::vector<double> build, write, release, total;
  long long size = 0;
  double start = Seconds();
  int minReps = minSeconds > 0 ? 3 : 1;
  do {
    // Each repetition writes a new file: overwriting one costs more on some file
    // systems (ext4 flushes a file truncated and written again when it is closed).
    unlink(path);
    // Each repetition starts at another place in the pool, so that a small document is
    // not the same input over and over, which the branch predictors would learn.
    int first = static_cast<int>((total.size() * static_cast<size_t>(count)) %
                                 (pages ? kPoolPages : kPoolPieces));
    Times t = velk ? VelkDocument(pool, pages, compressed, count, first, path)
                   : HaruDocument(pool, pages, compressed, count, first, path);
    build.push_back(t.build);
    write.push_back(t.write);
    release.push_back(t.release);
    total.push_back(t.build + t.write + t.release);
    if (total.size() == 1) {
      struct stat st;
      if (stat(path, &st) != 0) Fail("stat");
      size = static_cast<long long>(st.st_size); // of the first document, from the pool's start
    }
  } while ((Seconds() - start < minSeconds || static_cast<int>(total.size()) < minReps) &&
           total.size() < 5000);
  unlink(path);
  std::printf("reps=%zu build=%.9f write=%.9f release=%.9f total=%.9f size=%lld\n", total.size(),
              Median(build), Median(write), Median(release), Median(total), size);
  return 0;
}

// --- the driver -------------------------------------------------------------------------

struct Result {
  int reps = 0;
  double build = 0, write = 0, release = 0, total = 0;
  long long size = 0;
  long peakKiB = 0;
};

// Runs one case in a child that starts the worker as its own child, so that
// RUSAGE_CHILDREN in that child is the worker's peak alone. threads, when given, is the
// worker's VELK_THREADS.
Result RunCase(const std::string &self, const char *lib, const char *layout, const char *mode,
               int count, const std::string &path, double minSeconds,
               const char *threads = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe");
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    pid_t worker = fork();
    if (worker < 0) _exit(1);
    if (worker == 0) {
      std::string countText = std::to_string(count), secondsText = std::to_string(minSeconds);
      if (threads != nullptr) setenv("VELK_THREADS", threads, 1);
      execl(self.c_str(), self.c_str(), "--work", lib, layout, mode, countText.c_str(),
            path.c_str(), secondsText.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(worker, &status, 0);
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("peak=%ld status=%d\n", usage.ru_maxrss, status);
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  Result r;
  int status = -1;
  if (std::sscanf(output.c_str(), "reps=%d build=%lf write=%lf release=%lf total=%lf size=%lld",
                  &r.reps, &r.build, &r.write, &r.release, &r.total, &r.size) < 1 ||
      std::sscanf(std::strstr(output.c_str(), "peak=") ? std::strstr(output.c_str(), "peak=") : "",
                  "peak=%ld status=%d", &r.peakKiB, &status) != 2 ||
      status != 0) {
    std::fprintf(stderr, "documents_bench: %s %s %s %d failed:\n%s\n", lib, layout, mode, count,
                 output.c_str());
    std::exit(1);
  }
  return r;
}

// The median of each measure over the rounds.
Result MedianResult(const std::vector<Result> &rounds) {
  Result m = rounds.front();
  std::vector<double> build, write, release, total, peak;
  for (const Result &r : rounds) {
    build.push_back(r.build);
    write.push_back(r.write);
    release.push_back(r.release);
    total.push_back(r.total);
    peak.push_back(static_cast<double>(r.peakKiB));
  }
  m.build = Median(build);
  m.write = Median(write);
  m.release = Median(release);
  m.total = Median(total);
  m.peakKiB = static_cast<long>(Median(peak));
  return m;
}

double MiB(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

} // namespace

// The CPUs of this process's affinity mask, and the load average over the last minute.
int AffinityCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

double LoadAverage() {
  double load = -1;
  if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

int main(int argc, char **argv) {
  if (argc == 8 && !std::strcmp(argv[1], "--work")) return Work(argv + 2);
  bool withVelk = true, withHaru = true;
  double minSeconds = 0.5;
  int roundCount = 3;
  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--lib") && i + 1 < argc) {
      ++i;
      withVelk = !std::strcmp(argv[i], "velk");
      withHaru = !std::strcmp(argv[i], "haru");
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      roundCount = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--min-seconds") && i + 1 < argc) {
      minSeconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: documents_bench [--lib velk|haru] [--rounds N] [--min-seconds S] "
                   "[--dir DIR]\n");
      return 2;
    }
  }
  char self[4096];
  ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) Fail("readlink /proc/self/exe");
  self[selfLength] = '\0';
  std::string path = dir + "/velk-bench-" + std::to_string(getpid()) + ".pdf";

  const char *libs[2] = {"velk", "haru"};
  const bool use[2] = {withVelk, withHaru};
  const int pageCounts[] = {1, 100, 1000, 10000};
  const int appendCounts[] = {100, 1000, 10000, 100000};
  const char *modes[2] = {"z", "plain"};

  long baseline[2][2] = {};
  for (int l = 0; l < 2; ++l) {
    if (!use[l]) continue;
    for (int layout = 0; layout < 2; ++layout)
      baseline[l][layout] =
          RunCase(self, libs[l], layout ? "appends" : "pages", "z", 0, path, 0).peakKiB;
  }

  // Every round runs every case once, the two libraries one after the other; a case's
  // result is the median of its rounds. results[layout][mode][count][lib]
  std::vector<Result> rounds[2][2][4][2];
  for (int r = 0; r < roundCount; ++r) {
    for (int layout = 0; layout < 2; ++layout) {
      for (int m = 0; m < 2; ++m) {
        for (int c = 0; c < 4; ++c) {
          int count = layout ? appendCounts[c] : pageCounts[c];
          for (int k = 0; k < 2; ++k) {
            int l = (r + k) % 2;
            if (!use[l]) continue;
            std::fprintf(stderr, "round %d: %s %s %s %d\n", r + 1, libs[l],
                         layout ? "appends" : "pages", modes[m], count);
            rounds[layout][m][c][l].push_back(RunCase(self, libs[l], layout ? "appends" : "pages",
                                                      modes[m], count, path, minSeconds));
          }
        }
      }
    }
  }
  // Compressed pages on N threads: VELK_THREADS=N for each case's worker ("" leaves the
  // process's own limit). scaling[threads][count]
  const char *threadSettings[] = {"1", "2", "4", "8", nullptr};
  const int scalingCounts[] = {1, 10, 1000};
  const double loadBefore = LoadAverage();
  std::vector<Result> scalingRounds[5][3];
  if (withVelk) {
    for (int r = 0; r < roundCount; ++r) {
      for (int t = 0; t < 5; ++t) {
        for (int c = 0; c < 3; ++c) {
          std::fprintf(stderr, "round %d: velk pages z %d, VELK_THREADS=%s\n", r + 1,
                       scalingCounts[c], threadSettings[t] ? threadSettings[t] : "(unset)");
          scalingRounds[t][c].push_back(RunCase(self, "velk", "pages", "z", scalingCounts[c], path,
                                                minSeconds, threadSettings[t]));
        }
      }
    }
  }
  const double loadAfter = LoadAverage();

  Result results[2][2][4][2];
  for (int layout = 0; layout < 2; ++layout)
    for (int m = 0; m < 2; ++m)
      for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 2; ++l)
          if (use[l]) results[layout][m][c][l] = MedianResult(rounds[layout][m][c][l]);

  std::printf("Documents through the public interface (median of %d rounds of a child each, "
              "each the median of its repetitions)\n",
              roundCount);
  std::printf("Baseline peak of a child that only makes its input pool: velk %.1f/%.1f MiB, "
              "libharu %.1f/%.1f MiB (pages/appends)\n",
              MiB(baseline[0][0]), MiB(baseline[0][1]), MiB(baseline[1][0]), MiB(baseline[1][1]));
  for (int m = 0; m < 2; ++m) {
    std::printf("\nPages of 60 lines of 80 columns, %s\n\n", m ? "plain" : "compressed");
    std::printf("%6s | %9s %9s %9s %9s | %7s %7s | %10s %10s | %8s %8s | %6s %6s\n", "pages",
                "velk us/p", "build", "write", "haru us/p", "haru/v", "v lin", "velk bytes",
                "haru bytes", "velk MB/s", "haru", "v MiB", "h MiB");
    double reference = 0;
    for (int c = 0; c < 4; ++c) {
      const Result &v = results[0][m][c][0], &h = results[0][m][c][1];
      double pages = pageCounts[c];
      double input = pages * kLines * kColumns;
      if (c == 1) reference = v.total / pages;
      std::printf("%6d | %9.1f %9.1f %9.1f %9.1f | %7.2f %7.2f | %10lld %10lld | %9.1f %8.1f | "
                  "%6.1f %6.1f\n",
                  pageCounts[c], 1e6 * v.total / pages, 1e6 * v.build / pages,
                  1e6 * v.write / pages, 1e6 * h.total / pages, v.total > 0 ? h.total / v.total : 0,
                  reference > 0 && c >= 1 ? v.total / pages / reference : 0.0, v.size, h.size,
                  v.total > 0 ? input / v.total / 1e6 : 0, h.total > 0 ? input / h.total / 1e6 : 0,
                  MiB(v.peakKiB), MiB(h.peakKiB));
    }
  }
  for (int m = 0; m < 2; ++m) {
    std::printf("\nOne page built by appends of 100-byte pieces, %s\n\n",
                m ? "plain" : "compressed");
    std::printf("%9s %9s | %7s %7s %7s %7s | %7s %7s | %10s %10s | %8s %8s | %6s %6s\n", "appends",
                "bytes", "v ns/B", "build", "write", "h ns/B", "haru/v", "v lin", "velk bytes",
                "haru bytes", "velk MB/s", "haru", "v MiB", "h MiB");
    double reference = 0;
    for (int c = 0; c < 4; ++c) {
      const Result &v = results[1][m][c][0], &h = results[1][m][c][1];
      double bytes = static_cast<double>(appendCounts[c]) * kPieceSize;
      if (c == 0) reference = v.total / bytes;
      std::printf("%9d %9.0f | %7.2f %7.2f %7.2f %7.2f | %7.2f %7.2f | %10lld %10lld | %9.1f "
                  "%8.1f | %6.1f %6.1f\n",
                  appendCounts[c], bytes, 1e9 * v.total / bytes, 1e9 * v.build / bytes,
                  1e9 * v.write / bytes, 1e9 * h.total / bytes, v.total > 0 ? h.total / v.total : 0,
                  reference > 0 ? v.total / bytes / reference : 0.0, v.size, h.size,
                  v.total > 0 ? bytes / v.total / 1e6 : 0, h.total > 0 ? bytes / h.total / 1e6 : 0,
                  MiB(v.peakKiB), MiB(h.peakKiB));
    }
  }
  if (withVelk) {
    std::printf("\nCompressed pages of 60 x 80 on N threads (VELK_THREADS=N; \"all\": unset), "
                "%d CPUs usable, load average %.1f before and %.1f after\n\n",
                AffinityCpus(), loadBefore, loadAfter);
    std::printf("%7s | %11s %11s | %11s %11s | %11s %11s %8s %8s | %6s\n", "threads", "1 page us",
                "write us", "10 pages us", "write us", "1000 p. ms", "write ms", "write xN",
                "haru/v", "v MiB");
    Result one[5][3];
    for (int t = 0; t < 5; ++t)
      for (int c = 0; c < 3; ++c) one[t][c] = MedianResult(scalingRounds[t][c]);
    const Result &haru = results[0][0][2][1];
    for (int t = 0; t < 5; ++t) {
      std::printf("%7s | %11.1f %11.1f | %11.1f %11.1f | %11.2f %11.2f %8.2f %8.2f | %6.1f\n",
                  threadSettings[t] ? threadSettings[t] : "all", 1e6 * one[t][0].total,
                  1e6 * one[t][0].write, 1e6 * one[t][1].total, 1e6 * one[t][1].write,
                  1e3 * one[t][2].total, 1e3 * one[t][2].write,
                  one[t][2].write > 0 ? one[0][2].write / one[t][2].write : 0,
                  withHaru && one[t][2].total > 0 ? haru.total / one[t][2].total : 0,
                  MiB(one[t][2].peakKiB));
    }
    std::printf("\nwrite xN: the write of 1,000 pages on 1 thread over that on N; haru/v: "
                "libharu's time for 1,000 pages over velk's on N.\n");
  }
  std::printf("\nus/p: microseconds per page (build + write + release); ns/B: nanoseconds per byte "
              "of page text;\nharu/v: libharu's time over velk's; v lin: velk's time per page or "
              "byte over that at 100 pages or at 10 KB;\nMB/s: text put on the pages per second; "
              "MiB: peak resident size of the child.\n");
  return 0;
}
