// random_document.h - a document of random calls made from a seed, for tests that compare
// what several threads or processes make with what one thread makes alone.
#ifndef VELK_TESTS_RANDOM_DOCUMENT_H
#define VELK_TESTS_RANDOM_DOCUMENT_H

#include <cstdint>
#include <string>

namespace velk::test {

// What making one document gave: the result of every call in order, and the file.
struct MadeDocument {
  std::string results;
  std::string file;
  bool operator==(const MadeDocument &other) const {
    return results == other.results && file == other.file;
  }
};

// Makes the document of seed through the exported functions, writes it to path, reads
// the file back and releases the document. The seed decides everything: text with
// escapes, tabs and wrapped lines, text boxes at angles, colours, paths, compressed or
// plain contents, and (for one seed in four) a page of more than 64 KiB of contents.
MadeDocument MakeRandomDocument(uint32_t seed, const std::string &path);

} // namespace velk::test

#endif
