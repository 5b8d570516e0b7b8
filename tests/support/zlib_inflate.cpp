// zlib_inflate.cpp - zlib's inflate as a reader, and a test-only DEFLATE decoder.
#include "support/zlib_inflate.h"

#include <zlib.h>

namespace velk::test {

namespace {

// windowBits also selects the format: a positive value expects the zlib header and checksum, a
// negative one raw DEFLATE. Truncated input ends the loop with Z_BUF_ERROR and gives false.
bool Inflate(const uint8_t *data, size_t size, int windowBits, std::vector<uint8_t> *out) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return false;
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = static_cast<uInt>(size);
  out->clear();
  uint8_t buffer[65536];
  int status;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (status == Z_OK);
  // Bytes left behind the end of the stream make the result false as well.
  bool complete = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return complete;
}

// Reads bits least significant first, as DEFLATE packs them.
class BitReader {
public:
  BitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Overrun() const { return overrun_; }
  // The first bit read becomes bit 0, so the bits 1, 1, 0 give 3. A count of 0 reads nothing and
  // gives 0, which suits symbols without extra bits.
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(Bit()) << i;
    return value;
  }
  // Past the end this returns 0 and sets a flag that is never cleared, so callers can read a group
  // of bits and ask Overrun once afterwards.
  uint32_t Bit() {
    if (bitPos_ >= size_ * 8) {
      overrun_ = true;
      return 0;
    }
    uint32_t bit = (data_[bitPos_ >> 3] >> (bitPos_ & 7)) & 1;
    ++bitPos_;
    return bit;
  }
  // Moves up to the next byte boundary: position 13 becomes 16, and 16 stays.
  void Align() { bitPos_ = (bitPos_ + 7) & ~static_cast<size_t>(7); }
  size_t BytePos() const { return bitPos_ >> 3; }
  // There is no bounds check here; the caller compares the length with the data's size first.
  void SkipBytes(size_t n) { bitPos_ += n * 8; }
  const uint8_t *Here() const { return data_ + (bitPos_ >> 3); }

private:
  const uint8_t *data_;
  size_t size_;
  size_t bitPos_ = 0;
  bool overrun_ = false;
};

// A canonical Huffman code given by its lengths, decoded one bit at a time.
class Code {
public:
  // Empty when the lengths oversubscribe the code space.
  std::string Build(const std::vector<int> &lengths) {
    // The lengths index counts_ directly, so they must lie between 0 and 15.
    counts_.assign(16, 0);
    for (int len : lengths) ++counts_[len];
    // Length 0 marks a symbol that has no code, so it must not take up code space.
    counts_[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      // left is the number of codes still free at this length, and each further bit doubles it.
      // Three codes of length 1 give 2 - 3 = -1 and are refused; codes left unused are accepted.
      left = left * 2 - counts_[len];
      if (left < 0) return "oversubscribed code";
    }
    // Symbols are sorted by code length, then by value. Lengths {2, 1, 0, 2} give offsets 0 for
    // length 1 and 1 for length 2, so symbols_ begins 1, 0, 3.
    std::vector<int> offsets(16, 0);
    for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + counts_[len];
    symbols_.assign(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) symbols_[offsets[lengths[s]]++] = static_cast<int>(s);
    }
    return "";
  }
  // Code bits arrive most significant first, hence the shift. first is the lowest code of the
  // current length and index the place of its symbol. With the lengths {2, 1, 0, 2}, the bits 1, 1
  // miss at length 1, then give code 3 with first 2 and index 1, so symbols_[2] = 3. The result is
  // -1 when 15 bits match nothing.
  int Decode(BitReader &in) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= static_cast<int>(in.Bit());
      int count = counts_[len];
      if (code - count < first) return symbols_[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
      if (in.Overrun()) return -1;
    }
    return -1;
  }

private:
  std::vector<int> counts_;
  std::vector<int> symbols_;
};

// Indexed by symbol - 257, together with the extra bits below: symbol 266 has base 13 and one
// extra bit, so it means a length of 13 or 14.
const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance code: code 4 has base 5 and one extra bit, giving 5 or 6.
const int kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block stores the lengths of its code-length code. Entries behind
// the stored count keep length 0.
const int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Decodes symbols up to the end-of-block symbol 256, appending to out and recording each one in
// block. Returns "" at 256, else what is wrong; out keeps the bytes written before an error.
std::string DecodeSymbols(BitReader &in, const Code &lit, const Code &dist, DeflateBlock *block,
                          std::vector<uint8_t> *out) {
  for (;;) {
    int s = lit.Decode(in);
    if (s < 0) return "bad literal/length code";
    if (s == 256) return "";
    DeflateSymbol symbol;
    symbol.offset = out->size();
    if (s < 256) {
      symbol.literal = static_cast<uint8_t>(s);
      out->push_back(symbol.literal);
    } else {
      // The fixed code also has codes for 286 and 287, which would index past the length tables.
      if (s > 285) return "length symbol above 285";
      symbol.length = kLengthBase[s - 257] + in.Bits(kLengthExtra[s - 257]);
      int d = dist.Decode(in);
      if (d < 0 || d > 29) return "bad distance code";
      symbol.distance = kDistanceBase[d] + in.Bits(kDistanceExtra[d]);
      // out holds the output of earlier blocks too, so a distance may reach back across a block's
      // start.
      if (symbol.distance > out->size()) return "distance before the start of the data";
      // Copying byte by byte lets the source overlap what is being written: distance 1 with length
      // 5 repeats the last byte five times.
      for (uint32_t i = 0; i < symbol.length; ++i)
        out->push_back((*out)[out->size() - symbol.distance]);
    }
    if (in.Overrun()) return "data ends inside a block";
    block->symbols.push_back(symbol);
  }
}

} // namespace

bool InflateZlibStream(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
  return Inflate(data, size, 15, out);
}

// The minus sign selects raw DEFLATE, without zlib's header and checksum.
bool InflateRawDeflate(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
  return Inflate(data, size, -15, out);
}

// Returns "" or the first error. On an error blocks holds only the blocks finished before it,
// while out may also hold part of the failing one.
std::string DecodeDeflate(const uint8_t *data, size_t size, std::vector<DeflateBlock> *blocks,
                          std::vector<uint8_t> *out) {
  BitReader in(data, size);
  blocks->clear();
  out->clear();
  for (;;) {
    DeflateBlock block;
    block.offset = out->size();
    block.isFinal = in.Bit() != 0;
    block.type = static_cast<int>(in.Bits(2));
    if (in.Overrun()) return "data ends inside a block header";
    std::string error;
    if (block.type == 0) {
      in.Align();
      uint32_t len = in.Bits(16);
      uint32_t nlen = in.Bits(16);
      // The second number is the first with its 16 bits inverted: a length of 5 goes with 0xFFFA.
      if (in.Overrun() || (len ^ 0xFFFF) != nlen) return "bad stored block lengths";
      if (in.BytePos() + len > size) return "stored data runs past the end";
      out->insert(out->end(), in.Here(), in.Here() + len);
      in.SkipBytes(len);
      block.storedLength = len;
    } else if (block.type == 1) {
      // Only 30 of the 32 possible 5-bit distance codes are given. Build accepts the gap, and
      // Decode returns -1 for the other two.
      std::vector<int> litLengths(288), distLengths(30, 5);
      for (int s = 0; s < 288; ++s) litLengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      Code lit, dist;
      lit.Build(litLengths);
      dist.Build(distLengths);
      error = DecodeSymbols(in, lit, dist, &block, out);
    } else if (block.type == 2) {
      block.literalCodes = static_cast<int>(in.Bits(5)) + 257;
      block.distanceCodes = static_cast<int>(in.Bits(5)) + 1;
      block.codeLengthCodes = static_cast<int>(in.Bits(4)) + 4;
      std::vector<int> clLengths(19, 0);
      for (int i = 0; i < block.codeLengthCodes; ++i) clLengths[kCodeLengthOrder[i]] = in.Bits(3);
      Code cl;
      error = cl.Build(clLengths);
      std::vector<int> lengths;
      int total = block.literalCodes + block.distanceCodes;
      // Both codes' lengths form one run, so a repeat may cross from the literal lengths into the
      // distance lengths. They are split only once the total is right.
      while (error.empty() && static_cast<int>(lengths.size()) < total) {
        int s = cl.Decode(in);
        if (s < 0) {
          error = "bad code-length code";
        } else if (s < 16) {
          lengths.push_back(s);
        } else if (s == 16) {
          if (lengths.empty())
            error = "repeat with no previous length";
          else
            lengths.insert(lengths.end(), 3 + in.Bits(2), lengths.back());
        } else if (s == 17) {
          lengths.insert(lengths.end(), 3 + in.Bits(3), 0);
        } else {
          lengths.insert(lengths.end(), 11 + in.Bits(7), 0);
        }
      }
      // A repeat can overshoot: with 258 of 260 lengths read, a run of 11 zeros makes 269 and is
      // refused.
      if (error.empty() && static_cast<int>(lengths.size()) != total) {
        error = "code lengths run past HLIT + HDIST";
      }
      if (error.empty()) {
        block.literalLengths.assign(lengths.begin(), lengths.begin() + block.literalCodes);
        block.distanceLengths.assign(lengths.begin() + block.literalCodes, lengths.end());
        Code lit, dist;
        error = lit.Build(block.literalLengths);
        if (error.empty()) error = dist.Build(block.distanceLengths);
        if (error.empty()) error = DecodeSymbols(in, lit, dist, &block, out);
      }
    } else {
      return "block type 3";
    }
    if (!error.empty()) return error;
    // Catches an end-of-block code completed by the zeros that BitReader gives past the end, which
    // DecodeSymbols returns as success.
    if (in.Overrun()) return "data ends inside a block";
    // Saved first because block is moved from on the next line.
    bool last = block.isFinal;
    blocks->push_back(std::move(block));
    if (last) break;
  }
  // The unused bits of the last byte are skipped without a look at their value; whole bytes behind
  // it are an error.
  in.Align();
  if (in.BytePos() != size) return "bytes after the final block";
  return "";
}

} // namespace velk::test
