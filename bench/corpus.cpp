// corpus.cpp - where the corpus comes from, and the pinned hashes.
//
// The packages are small, stable ones of Debian 12 (make bench installs them);
// the generated entries come from fixed seeds and, for the content streams, from the
// library's own text operators. When a package update changes a file, the run stops and
// names it: check the new file, then run `encoder_bench --print-hashes` and copy the new
// hash into kSources below (BENCHMARKS.md results made before the change are then stale).
#include "corpus.h"

#include "sha256.h"
#include "text_source.h"
#include "velk.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <zlib.h>

namespace velk::bench {

namespace {

// Builds the benchmark's inputs in memory and ties each one to a fixed hash. AssembleCorpus walks
// two tables, reading package files from disk for the first and generating bytes for the second,
// and passes each entry through Check before keeping it. Generation depends only on constant
// seeds, the requested size and, for content streams, the library's output. Failures don't return
// to the caller: they go through Fail, which ends the process.
struct Source {
  const char *name;
  const char *kind;
  const char *package;
  const char *path; // a path ending in .gz is read through zlib's gzip reader
  // For a .gz path this is the hash of the decompressed bytes, so recompressing the same text
  // leaves the pin valid.
  const char *sha256;
};

// The encoder benchmark joins these files in size order and cuts the result to 2 MiB for its slice
// tests, so adding or removing a row can change those inputs too.
const Source kSources[] = {
    {"bsd-license", "prose", "base-files", "/usr/share/common-licenses/BSD",
     "5d588eb3b157d52112afea935c88a7ff9efddc1e2d95a42c25d3b96ad9055008"},
    {"gpl-3", "prose", "base-files", "/usr/share/common-licenses/GPL-3",
     "3972dc9744f6499f0f9b2dbf76696f2ae7ad8af9b23dde66d6af86c9dfb36986"},
    {"gtest.h", "C++", "libgtest-dev", "/usr/include/gtest/gtest.h",
     "a5fb1618b06a3b3a8f63675fead4823d69773eaccf639fe240111444de8d04b9"},
    {"gtest-port.h", "C++", "libgtest-dev", "/usr/include/gtest/internal/gtest-port.h",
     "f33493bc84eed4f6921e010bff897683e6c624a4500f0e827612413ada68bb07"},
    {"tclInt.h", "C", "tcl8.6-dev", "/usr/include/tcl8.6/tcl-private/generic/tclInt.h",
     "bd74b1f8457fad89ea44d64cc7f23fb85279ec40dea22434f7ed814046f69dd7"},
    {"tcl-changelog", "log", "tcl8.6-dev", "/usr/share/doc/tcl8.6-dev/changelog.gz",
     "94b1632375a3bf557b40c2f69f115e670432f8314bc52b861d54898bbeba724b"},
    {"american-english", "listing", "wamerican", "/usr/share/dict/american-english",
     "9f513f1ceadb6a01c5485b7dbdfd5118dc66cd70b59cae2851292112d4066a32"},
    {"pci.ids", "listing", "pci.ids", "/usr/share/misc/pci.ids",
     "61a0d7cbc6fbc4f615a48e4bdc4810975db15191aabdfcbfb8d4c7c2d3973cda"},
    {"american-english-insane", "listing", "wamerican-insane",
     "/usr/share/dict/american-english-insane",
     "19fb16e4f5262e5007e9b203a4d5cc3cd05834987b2f2c1e037bc6329c2a6fd4"},
};

struct Generated {
  const char *name;
  const char *kind;
  size_t size;
  const char *sha256;
};

// The start of a name selects the generator in AssembleCorpus. encoder_bench also looks up
// "content-8m" by name and copies its first 2 MiB, so that row must keep its name and at least
// that size.
const Generated kGenerated[] = {
    {"content-1k", "content stream", 1024,
     "b4e99c63f692538f8d23f34154d79ce7f2f2e4c19d62a53b0863aba44ac1b0c9"},
    {"content-64k", "content stream", 65536,
     "9355f3a686a32a42a941e4676256fea1df39b4f4bdf7333e3989ede404eb296d"},
    {"content-8m", "content stream", 8 << 20,
     "554b97b79efb37669f7369cf1c3b62304c2ee1407d7f13630cc5721027b04ecd"},
    {"run-1m", "run of one byte", 1 << 20,
     "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360"},
    {"random-1m", "random", 1 << 20,
     "18091f6c2815acd3fb4905e88ef0a10f46567473679e71e13210b94cc7aa9d9b"},
};

// Exits with status 2. Being noreturn, it lets callers use a pointer straight after their null
// check without an else branch.
[[noreturn]] void Fail(const std::string &message) {
  std::fprintf(stderr, "corpus: %s\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void Missing(const Source &source) {
  Fail(std::string(source.path) + " is missing: install the Debian package " + source.package +
       " (make bench installs them)");
}

std::vector<uint8_t> ReadPackageFile(const Source &source) {
  std::string path = source.path;
  std::vector<uint8_t> data;
  std::vector<uint8_t> chunk(1 << 16);
  // The length test comes first because size() - 3 would wrap around for a shorter path, and
  // compare throws when its position is past the end.
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
    gzFile file = gzopen(source.path, "rb");
    if (file == nullptr) Missing(source);
    int n;
    // gzread gives 0 at the end and -1 on error. Both stop the loop, so n is examined again below.
    while ((n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0)
      data.insert(data.end(), chunk.begin(), chunk.begin() + n);
    // The close result matters as well: zlib reports here a file that ends in the middle of its
    // gzip stream, which the reads alone may not show.
    int closed = gzclose(file);
    if (n < 0 || closed != Z_OK) Fail(path + ": cannot be decompressed");
    return data;
  }
  std::FILE *file = std::fopen(source.path, "rb");
  if (file == nullptr) Missing(source);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  // fread returns 0 for both end of file and error. The error flag tells them apart and has to be
  // read before fclose ends the stream's life.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) Fail(path + ": read error");
  return data;
}

std::vector<uint8_t> MakeRun(size_t size) {
  return std::vector<uint8_t>(size, 'a');
}

std::vector<uint8_t> MakeRandom(size_t size) {
  Lcg random(0x5EED0001);
  std::vector<uint8_t> data(size);
  // Keeps bits 24 to 31 of each generator output. Another shift or seed gives other bytes and so
  // breaks the pin.
  for (uint8_t &byte : data) byte = static_cast<uint8_t>(random.Next() >> 24);
  return data;
}

void Check(const CorpusEntry &entry, const char *pinned, bool printHashes) {
  std::string actual = Sha256Hex(entry.data.data(), entry.data.size());
  // Printing returns before the comparison, so one run lists all the hashes even when several pins
  // are stale. A package file that is absent still ends that run.
  if (printHashes) {
    std::printf("%-24s %s\n", entry.name.c_str(), actual.c_str());
    return;
  }
  if (actual == pinned) return;
  Fail(entry.name + " (" + entry.origin + ", " + std::to_string(entry.data.size()) +
       " bytes) has SHA-256 " + actual + ", pinned " + pinned +
       ".\n  Its source has changed, so results would not compare with earlier runs. Check it, "
       "then run `encoder_bench --print-hashes` and update the pin in bench/corpus.cpp.");
}

} // namespace

std::vector<uint8_t> MakeContentStreamText(size_t size) {
  // The word stream restarts from the same seed on each call, so a shorter text is the beginning
  // of a longer one as long as the library's output is deterministic.
  WordStream words(0x5EED0002);
  std::vector<uint8_t> text;
  VELK_Document *doc = VELK_Init();
  if (doc == nullptr) Fail("VELK_Init failed");
  // Adds whole pages until there is enough text. With 60 lines of 80 characters a page holds over
  // 4,800 bytes, so a request for 1,024 is met within page 0.
  for (int32_t page = 0; text.size() < size; ++page) {
    VELK_DocObject *contents = VELK_StartPage(doc);
    if (contents == nullptr) Fail("VELK_StartPage failed");
    VELK_EmitColor(doc, page % 15);
    for (int line = 0; line < 60; ++line) {
      std::string s = words.Line(80);
      VELK_EmitText(doc, s.data(), static_cast<uint32_t>(s.size()));
      VELK_NewLine(doc);
    }
    VELK_EndPage(doc);
    // The modulos keep the drawing varied but bounded: red runs from 0 to 210 in steps of 30, and
    // the radius below from 100 to 149.
    VELK_EmitStrokeColorRGB(doc, 30 * (page % 8), 100, 200);
    VELK_EmitRect(doc, 40, 40, 514, 760);
    VELK_EmitCircle(doc, 297, 420, 100 + page % 50);
    // Fetched after the page's last drawing call, so that the copy starts from the text as it
    // stands once the page is complete.
    const char *body = contents->text;
    // Stops at the terminating zero or at the exact size, whichever comes first, so the last page
    // may be cut in the middle of an operator.
    for (const char *p = body; *p && text.size() < size; ++p)
      text.push_back(static_cast<uint8_t>(*p));
  }
  VELK_Done(doc);
  return text;
}

std::vector<CorpusEntry> AssembleCorpus(bool printHashes) {
  std::vector<CorpusEntry> corpus;
  for (const Source &source : kSources) {
    CorpusEntry entry{source.name, source.kind, std::string(source.package) + ": " + source.path,
                      ReadPackageFile(source)};
    // Must come before the move below, which takes the bytes out of entry.
    Check(entry, source.sha256, printHashes);
    corpus.push_back(std::move(entry));
  }
  for (const Generated &generated : kGenerated) {
    std::string name = generated.name;
    // rfind with position 0 matches only at the start of the name. A name beginning with neither
    // prefix falls through to random data, so a new kind of entry needs its own branch here.
    std::vector<uint8_t> data = name.rfind("content", 0) == 0
                                    ? MakeContentStreamText(generated.size)
                                : name.rfind("run", 0) == 0 ? MakeRun(generated.size)
                                                            : MakeRandom(generated.size);
    CorpusEntry entry{name, generated.kind, "generated", std::move(data)};
    Check(entry, generated.sha256, printHashes);
    corpus.push_back(std::move(entry));
  }
  // Stability settles ties: run-1m and random-1m are both 1,048,576 bytes and stay in table order,
  // which keeps the report's rows the same from run to run.
  std::stable_sort(corpus.begin(), corpus.end(), [](const CorpusEntry &a, const CorpusEntry &b) {
    return a.data.size() < b.data.size();
  });
  return corpus;
}

} // namespace velk::bench
