// Huffman trees: the DEFLATE code tables, the fixed codes, and length-limited canonical
// codes with their tie-breaks, forced codes, length repair and bit costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "flate/bit_writer.h"
#include "flate/encoder_state.h"
#include "flate/huffman_tree.h"

namespace velk::flate {
namespace {

// The record whose trees are built.
EncoderState &enc = StaticEncoder();

// The tables of RFC 1951 section 3.2.5, as the RFC gives them.
const uint32_t kRfcLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kRfcLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint32_t kRfcDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kRfcDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Builds trees in the one shared record, where a leaf changes meaning: countOrCode goes in as a
// frequency and comes out as a code, and parentOrLength comes out as a bit length. Results must
// therefore be read before the next build on the same tree.
class FlateHuffmanTreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    BindTreeDescriptors(enc);
    // The costs are compared as absolute totals, so they start from 0 here, and a test that checks
    // them after several builds clears them again before each one.
    enc.dynamicBits = 0;
    enc.fixedBits = 0;
  }

  // Builds the descriptor's tree from the given leaf frequencies (the rest 0), on leaves
  // with length 0 as a block starts them.
  static void Build(TreeDescriptor *d, const std::vector<uint16_t> &frequencies) {
    // Walks the whole alphabet, not just the listed frequencies, because an earlier build leaves
    // codes in countOrCode that would be taken for frequencies.
    for (int32_t s = 0; s < d->alphabetSize; ++s) {
      d->dynamicTree[s].countOrCode =
          s < static_cast<int32_t>(frequencies.size()) ? frequencies[s] : 0;
      d->dynamicTree[s].parentOrLength = 0;
    }
    BuildTree(enc, d);
  }

  static std::vector<int> Lengths(const TreeDescriptor &d) {
    std::vector<int> lengths(d.alphabetSize);
    for (int32_t s = 0; s < d.alphabetSize; ++s) {
      lengths[s] = s <= d.largestCode ? d.dynamicTree[s].parentOrLength : 0;
    }
    return lengths;
  }

  // Kraft sum in units of 2^-15.
  static uint64_t Kraft(const std::vector<int> &lengths) {
    uint64_t sum = 0;
    for (int len : lengths) {
      // A 1-bit code adds 2^14 and a 15-bit code 1, so a complete code sums to exactly 2^15:
      // lengths {2, 1, 2} give 8192 + 16384 + 8192 = 32768. A length over 15 would shift by a
      // negative amount.
      if (len != 0) sum += uint64_t{1} << (15 - len);
    }
    return sum;
  }

  // The canonical codes of RFC 1951 section 3.2.2 for the given lengths.
  static std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths) {
    std::vector<uint32_t> count(16, 0), next(16, 0), codes(lengths.size(), 0);
    for (int len : lengths) ++count[len];
    count[0] = 0;
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
      // The first code of a length follows the last code of the length before, with a 0 bit
      // appended. Lengths {2, 1, 2} give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the
      // symbols get 10, 0 and 11 in binary.
      code = (code + count[bits - 1]) << 1;
      next[bits] = code;
    }
    for (size_t n = 0; n < lengths.size(); ++n) {
      if (lengths[n] != 0) codes[n] = next[lengths[n]]++;
    }
    return codes;
  }
};

TEST_F(FlateHuffmanTreeTest, EveryLengthAndDistanceMapsToItsRfcCode) {
  for (uint32_t length = 3; length <= 258; ++length) {
    uint32_t c = lengthCodeOf[length - 3];
    ASSERT_LT(c, 29u);
    uint32_t base = kRfcLengthBase[c];
    ASSERT_GE(length, base) << length;
    // This range check alone would accept 258 under code 27, since 258 - 227 = 31 is below 1 << 5.
    // The test of the edges pins it to code 28.
    ASSERT_LT(length - base, 1u << kRfcLengthExtra[c]) << length;
    ASSERT_EQ(lengthExtraBits[c], kRfcLengthExtra[c]);
    // Code 28 has no extra bits to derive from a base, so its stored value is left open. The other
    // stored bases count from length 3, hence base - 3.
    if (c < 28) {
      ASSERT_EQ(static_cast<uint32_t>(lengthBase[c]), base - 3) << c;
    }
  }
  for (uint32_t distance = 1; distance <= 32768; ++distance) {
    uint32_t c = DistanceCode(distance - 1);
    ASSERT_LT(c, 30u);
    uint32_t base = kRfcDistanceBase[c];
    ASSERT_GE(distance, base) << distance;
    ASSERT_LT(distance - base, 1u << kRfcDistanceExtra[c]) << distance;
    ASSERT_EQ(distanceExtraBits[c], kRfcDistanceExtra[c]);
    ASSERT_EQ(static_cast<uint32_t>(distanceBase[c]), base - 1) << c;
  }
}

TEST_F(FlateHuffmanTreeTest, EdgesOfTheLengthAndDistanceCodes) {
  struct LengthCase {
    uint32_t length, code, extraBits, extraValue;
  };
  const LengthCase lengths[] = {
      {3, 0, 0, 0},    {10, 7, 0, 0},   {11, 8, 1, 0},
      {12, 8, 1, 1},   {227, 27, 5, 0}, {257, 27, 5, 30}, // not 31: 258 has a code of its own
      {258, 28, 0, 0},                                    // symbol 285, no extra bits
  };
  for (const LengthCase &c : lengths) {
    uint32_t code = lengthCodeOf[c.length - 3];
    EXPECT_EQ(code, c.code) << c.length;
    EXPECT_EQ(static_cast<uint32_t>(lengthExtraBits[code]), c.extraBits) << c.length;
    if (c.extraBits != 0) {
      EXPECT_EQ(c.length - 3 - lengthBase[code], c.extraValue) << c.length;
    }
  }
  struct DistanceCase {
    uint32_t distance, code, extraBits, extraValue;
  };
  // Extra values are offsets from the code's base: 32506 falls under code 29, whose base is 24577,
  // which leaves 32506 - 24577 = 7929 for the 13 extra bits.
  const DistanceCase distances[] = {
      {1, 0, 0, 0},         {4, 3, 0, 0},      {5, 4, 1, 0},          {6, 4, 1, 1},
      {256, 15, 6, 63},     {257, 16, 7, 0},   {384, 16, 7, 127},     {385, 17, 7, 0},
      {4096, 23, 10, 1023}, {4097, 24, 11, 0}, {32506, 29, 13, 7929}, {32768, 29, 13, 8191},
  };
  for (const DistanceCase &c : distances) {
    uint32_t code = DistanceCode(c.distance - 1);
    EXPECT_EQ(code, c.code) << c.distance;
    EXPECT_EQ(static_cast<uint32_t>(distanceExtraBits[code]), c.extraBits) << c.distance;
    EXPECT_EQ(c.distance - 1 - distanceBase[code], c.extraValue) << c.distance;
  }
  // 257 is the first distance looked up in the upper half, at slot 256 + (256 >> 7).
  EXPECT_EQ(distanceCodeOf[258], 16);
}

TEST_F(FlateHuffmanTreeTest, FixedCodesAreThoseOfTheFormat) {
  struct Case {
    int symbol;
    const char *code; // most significant bit first, as the format sends it
  };
  // The symbols are the first and last of each range of equal code length: 8 bits for 0-143, 9 for
  // 144-255, 7 for 256-279 and 8 for 280-287.
  const Case cases[] = {
      {0, "00110000"},  {143, "10111111"}, {144, "110010000"}, {255, "111111111"},
      {256, "0000000"}, {279, "0010111"},  {280, "11000000"},  {287, "11000111"},
  };
  for (const Case &c : cases) {
    const TreeNode &node = fixedLiteralTree[c.symbol];
    int len = static_cast<int>(std::string(c.code).size());
    EXPECT_EQ(node.parentOrLength, len) << c.symbol;
    // Trees hold codes with their bits reversed, because DEFLATE sends a Huffman code from its top
    // bit while the stream fills bytes from the lowest bit. Symbol 279 has code 0010111 and is
    // stored as 1110100.
    EXPECT_EQ(ReverseBits(node.countOrCode, len), std::stoul(c.code, nullptr, 2)) << c.symbol;
  }
  for (int n = 0; n < 30; ++n) {
    EXPECT_EQ(fixedDistanceTree[n].parentOrLength, 5);
    EXPECT_EQ(ReverseBits(fixedDistanceTree[n].countOrCode, 5), static_cast<uint32_t>(n));
  }
}

TEST_F(FlateHuffmanTreeTest, EmptyLiteralTreeForcesSymbolZero) {
  std::vector<uint16_t> onlyEnd(257, 0);
  onlyEnd[256] = 1;
  Build(&enc.literalDescriptor, onlyEnd);
  EXPECT_EQ(enc.literalDescriptor.largestCode, 256);
  // A single used symbol would leave a tree with one leaf, so symbol 0 joins it and both get 1
  // bit. Its frequency is 0, so the cost below stays at one bit.
  EXPECT_EQ(enc.literalTree[0].parentOrLength, 1);
  EXPECT_EQ(enc.literalTree[256].parentOrLength, 1);
  for (int s = 1; s < 256; ++s) ASSERT_EQ(enc.literalTree[s].parentOrLength, 0) << s;
  EXPECT_EQ(enc.dynamicBits, 1u) << "end-of-block with a 1-bit code";
  EXPECT_EQ(enc.fixedBits, 7u) << "end-of-block with its fixed code";
}

// A tree with fewer than two used symbols is filled up to two. While the largest code is below 2
// the next one up is forced, otherwise code 0: with code 1 used it is 2, but with code 6 used it
// is 0. Forcing can thus raise largestCode, which the cases check.
TEST_F(FlateHuffmanTreeTest, SparseDistanceTreesGetForcedCodes) {
  struct Case {
    std::vector<uint16_t> frequencies;
    int32_t largestCode;
    std::vector<int> withLengthOne;
    uint32_t dynamicCost, fixedCost;
  };
  // Costs are frequency times the sum of code length and extra bits, and forced codes add nothing.
  // In the last row code 4 has one extra bit, so the dynamic cost is 2 * 1 + 5 * 2 = 12 and the
  // fixed cost 2 * 5 + 5 * 6 = 40.
  const Case cases[] = {
      {{}, 1, {0, 1}, 0, 0},                                            // none used: 0 and 1 forced
      {{4}, 1, {0, 1}, 4, 20},                                          // code 0 used: 1 forced
      {{0, 4}, 2, {1, 2}, 4, 20},                                       // code 1 used: 2 forced
      {{0, 0, 0, 0, 0, 0, 3}, 6, {0, 6}, 3 * (1 + 2), 3 * (5 + 2)},     // code 6: 0 forced
      {{0, 0, 2, 0, 5}, 4, {2, 4}, 2 * 1 + 5 * (1 + 1), 2 * 5 + 5 * 6}, // two used: none forced
  };
  for (const Case &c : cases) {
    enc.dynamicBits = enc.fixedBits = 0;
    Build(&enc.distanceDescriptor, c.frequencies);
    EXPECT_EQ(enc.distanceDescriptor.largestCode, c.largestCode);
    std::vector<int> expected(30, 0);
    for (int s : c.withLengthOne) expected[s] = 1;
    EXPECT_EQ(Lengths(enc.distanceDescriptor), expected) << "largest " << c.largestCode;
    EXPECT_EQ(enc.dynamicBits, c.dynamicCost) << "largest " << c.largestCode;
    EXPECT_EQ(enc.fixedBits, c.fixedCost) << "largest " << c.largestCode;
  }
}

// Ties don't change the total cost but do change the lengths, so the choice has to be pinned.
// Merging the new node first would turn {1, 1, 2, 2} into lengths 3, 3, 2, 1, which also cost 12
// bits.
TEST_F(FlateHuffmanTreeTest, TiesGoToTheShallowerNodeAndTheNodeAlreadyInPlace) {
  struct Case {
    std::vector<uint16_t> frequencies;
    std::vector<int> lengths;
  };
  const Case cases[] = {
      // After 1+1, the new node (depth 1) ties with the leaves of 2: the leaves merge first.
      {{1, 1, 2, 2}, {2, 2, 2, 2}},
      // The leaf moved to the top stays there when it ties with its child.
      {{1, 1, 1}, {2, 1, 2}},
      {{3, 3, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 3, 3}},
  };
  for (const Case &c : cases) {
    Build(&enc.distanceDescriptor, c.frequencies);
    std::vector<int> lengths = Lengths(enc.distanceDescriptor);
    lengths.resize(c.lengths.size());
    EXPECT_EQ(lengths, c.lengths);
  }
}

TEST_F(FlateHuffmanTreeTest, FibonacciFrequenciesAreLimitedToFifteenBits) {
  std::vector<uint16_t> fib = {1, 1};
  while (fib.size() < 20)
    fib.push_back(static_cast<uint16_t>(fib[fib.size() - 1] + fib[fib.size() - 2]));
  ASSERT_EQ(fib.back(), 6765);
  Build(&enc.distanceDescriptor, fib);

  // Without the limit the tree would be a chain with the two rarest symbols at 19 bits. Symbols 0
  // to 7 hang below one node at depth 12, and eight 15-bit codes fill that node exactly, so
  // symbols 8 to 19 keep their lengths.
  std::vector<int> expected = {15, 15, 15, 15, 15, 15, 15, 15, 12, 11,
                               10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
  expected.resize(30, 0);
  std::vector<int> lengths = Lengths(enc.distanceDescriptor);
  EXPECT_EQ(lengths, expected);
  EXPECT_EQ(enc.lengthCounts[15], 8);
  EXPECT_EQ(Kraft(lengths), uint64_t{1} << 15) << "the repaired code is complete";

  uint32_t cost = 0, fixedCost = 0;
  for (int s = 0; s < 20; ++s) {
    cost += fib[s] * static_cast<uint32_t>(lengths[s] + distanceExtraBits[s]);
    fixedCost += fib[s] * static_cast<uint32_t>(5 + distanceExtraBits[s]);
  }
  EXPECT_EQ(enc.dynamicBits, cost) << "the cost follows the repaired lengths";
  EXPECT_EQ(enc.fixedBits, fixedCost);
}

TEST_F(FlateHuffmanTreeTest, PastTheLimitTheRarestLeavesGetTheLongestLengths) {
  // Unlimited, symbol 7 (frequency 1) would take 9 bits. Of the leaves that the repair
  // leaves at 7 and 6 bits, the rarer ones get 7: symbol 1 (frequency 5) before symbol 3
  // (frequency 6), whatever order the build met them in.
  Build(&enc.codeLengthDescriptor, {517, 5, 2, 6, 65, 9, 3, 1, 33, 258});
  // In units of 2^-7 the lengths add up to 64 + 32 + 16 + 8 + 2 * 2 + 4 * 1 = 128, a complete
  // code.
  std::vector<int> expected = {1, 7, 7, 6, 3, 6, 7, 7, 4, 2};
  expected.resize(kCodeLengthCodes, 0);
  EXPECT_EQ(Lengths(enc.codeLengthDescriptor), expected);
}

// The least total cost of any code for these frequencies, without a length limit.
uint64_t OptimalCost(const std::vector<uint16_t> &frequencies) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> queue;
  for (uint16_t f : frequencies) {
    if (f != 0) queue.push(f);
  }
  uint64_t cost = 0;
  while (queue.size() > 1) {
    uint64_t a = queue.top();
    queue.pop();
    uint64_t b = queue.top();
    queue.pop();
    // Each merge puts its leaves one bit deeper, so the sum of the merged weights equals the sum
    // of frequency times length. {1, 1, 2} gives 2 + 4 = 6, the cost of lengths 2, 2, 1.
    cost += a + b;
    queue.push(a + b);
  }
  return cost;
}

TEST_F(FlateHuffmanTreeTest, RandomTreesAreCompleteCanonicalAndCostedExactly) {
  std::mt19937 random(7);
  TreeDescriptor *descriptors[] = {&enc.literalDescriptor, &enc.distanceDescriptor,
                                   &enc.codeLengthDescriptor};
  for (int round = 0; round < 300; ++round) {
    TreeDescriptor *d = descriptors[round % 3];
    std::vector<uint16_t> frequencies(d->alphabetSize, 0);
    int used = 2 + static_cast<int>(random() % (d->alphabetSize - 1));
    uint32_t total = 0;
    // The cap is tested before a draw of at most 4096, so the total stays at or below 29999 + 4096
    // = 34095 and no 16-bit frequency can wrap.
    for (int i = 0; i < used && total < 30000; ++i) {
      int s = static_cast<int>(random() % d->alphabetSize);
      // Counts spread over several orders of magnitude, so that the limits (15, and 7 for
      // the code-length tree) are often hit.
      uint16_t f = static_cast<uint16_t>(1 + random() % (1u << (random() % 13)));
      frequencies[s] = static_cast<uint16_t>(frequencies[s] + f);
      total += f;
    }
    if (std::count_if(frequencies.begin(), frequencies.end(), [](uint16_t f) { return f != 0; }) <
        2) {
      continue; // forced codes are covered above
    }
    enc.dynamicBits = enc.fixedBits = 0;
    Build(d, frequencies);
    std::vector<int> lengths = Lengths(*d);

    // The extra bits of the tree's symbols from firstExtra on.
    const bool literals = d == &enc.literalDescriptor;
    const int32_t *extraBits = literals                       ? lengthExtraBits
                               : d == &enc.distanceDescriptor ? distanceExtraBits
                                                              : codeLengthExtraBits;
    // Literal symbols below 257 have no extra bits; symbol 257 is the first length code and uses
    // entry 0 of lengthExtraBits.
    const int32_t firstExtra = literals ? 257 : 0;
    int largest = -1, maxLength = 0;
    uint64_t cost = 0, fixedCost = 0;
    for (int32_t s = 0; s < d->alphabetSize; ++s) {
      if (frequencies[s] == 0) {
        ASSERT_EQ(lengths[s], 0) << "round " << round << " symbol " << s;
        continue;
      }
      ASSERT_GE(lengths[s], 1);
      ASSERT_LE(lengths[s], d->lengthLimit);
      largest = s;
      maxLength = std::max(maxLength, lengths[s]);
      int extra = s >= firstExtra ? extraBits[s - firstExtra] : 0;
      cost += frequencies[s] * static_cast<uint64_t>(lengths[s] + extra);
      // Without a fixed tree there is no fixed cost to add up, and fixedBits has to stay 0.
      if (d->fixedTree != nullptr)
        fixedCost += frequencies[s] * uint64_t(d->fixedTree[s].parentOrLength + extra);
    }
    ASSERT_EQ(d->largestCode, largest);
    ASSERT_EQ(Kraft(lengths), uint64_t{1} << 15) << "round " << round;
    for (int len = 1; len <= 15; ++len) {
      ASSERT_EQ(enc.lengthCounts[len], std::count(lengths.begin(), lengths.end(), len));
    }
    ASSERT_EQ(enc.dynamicBits, cost) << "round " << round;
    ASSERT_EQ(enc.fixedBits, fixedCost) << "round " << round;
    // A longest length equal to the limit may or may not come from a cut, so optimality is only
    // demanded strictly below it. The costs are compared rather than the lengths, because ties
    // allow several optimal codes.
    if (maxLength < d->lengthLimit) {
      // No length was cut: the code must be an optimal one.
      uint64_t base = 0;
      for (int32_t s = 0; s < d->alphabetSize; ++s) base += frequencies[s] * uint64_t(lengths[s]);
      ASSERT_EQ(base, OptimalCost(frequencies)) << "round " << round;
    }
    std::vector<uint32_t> codes = CanonicalCodes(lengths);
    for (int32_t s = 0; s <= largest; ++s) {
      if (lengths[s] != 0) {
        ASSERT_EQ(d->dynamicTree[s].countOrCode, ReverseBits(codes[s], lengths[s])) << s;
      }
    }
  }
}

} // namespace
} // namespace velk::flate
