// zlib_inflate.h - independent readers of the encoder's output for the flate tests:
// zlib's own inflate (zlib streams and raw DEFLATE data), and a small symbol-level
// DEFLATE decoder that shows how the data was parsed (block types, literals, matches).
#ifndef VELK_TESTS_ZLIB_INFLATE_H
#define VELK_TESTS_ZLIB_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::test {

// Inflates a complete zlib stream (header, data, Adler-32, nothing after it) with zlib.
// False when zlib finds it invalid, incomplete, or followed by other bytes.
bool InflateZlibStream(const uint8_t *data, size_t size, std::vector<uint8_t> *out);
inline bool InflateZlibStream(const std::vector<uint8_t> &stream, std::vector<uint8_t> *out) {
  return InflateZlibStream(stream.data(), stream.size(), out);
}

// Inflates raw DEFLATE data (no header, no checksum) with zlib, up to and including
// its final block, which must end exactly at size.
bool InflateRawDeflate(const uint8_t *data, size_t size, std::vector<uint8_t> *out);

// One symbol of a decoded block: a literal (length 0) or a match.
struct DeflateSymbol {
  uint32_t length = 0;   // 3 to 258 for a match, 0 for a literal
  uint32_t distance = 0; // 1 to 32,768 for a match
  uint8_t literal = 0;
  size_t offset = 0; // where the symbol's bytes begin in the decoded output
};

struct DeflateBlock {
  bool isFinal = false;
  int type = 0;      // 0 stored, 1 fixed codes, 2 dynamic codes
  size_t offset = 0; // where the block's bytes begin in the decoded output
  size_t storedLength = 0;
  // Dynamic blocks: the header fields and the code lengths sent.
  int literalCodes = 0, distanceCodes = 0, codeLengthCodes = 0;
  std::vector<int> literalLengths, distanceLengths;
  std::vector<DeflateSymbol> symbols; // without the end-of-block code
};

// Decodes raw DEFLATE data symbol by symbol, written from RFC 1951 alone and independent
// of the encoder. Returns an empty string on success, else what is wrong.
std::string DecodeDeflate(const uint8_t *data, size_t size, std::vector<DeflateBlock> *blocks,
                          std::vector<uint8_t> *out);

} // namespace velk::test

#endif
