// corpus.h - the encoder benchmark's corpus: files of named Debian packages and
// generated texts, each pinned by its SHA-256, so that every machine measures the same
// bytes.
#ifndef VELK_BENCH_CORPUS_H
#define VELK_BENCH_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

namespace velk::bench {

struct CorpusEntry {
  std::string name;   // short name in the tables
  std::string kind;   // prose, C, C++, log, listing, content stream, run, random
  std::string origin; // the package and path, or "generated"
  std::vector<uint8_t> data;
};

// Assembles the corpus, smallest entries first. A missing file or a hash that differs
// from its pin ends the program with a message saying what to do. With printHashes set,
// prints every entry's actual hash instead of checking it, to update the pins.
std::vector<CorpusEntry> AssembleCorpus(bool printHashes);

// The content-stream text that the library makes for pages of 60 lines of 80 columns with
// a few colours and paths, at least size bytes, cut to size.
std::vector<uint8_t> MakeContentStreamText(size_t size);

} // namespace velk::bench

#endif
