// huffman_tree.h - the code tables of DEFLATE and the length-limited canonical Huffman
// codes built from one block's symbol frequencies.
//
// Three dynamic trees (literal/length, distance, code-length) are rebuilt for every
// block; the fixed trees and the length and distance mapping tables are constants that the
// compiler builds. While the trees are built, the block's cost in bits with its own codes
// (dynamicBits) and with the fixed codes (fixedBits) is added up, so that the block
// type can be chosen without encoding anything twice.
#ifndef VELK_FLATE_HUFFMAN_TREE_H
#define VELK_FLATE_HUFFMAN_TREE_H

#include <cstdint>

#include "flate/bit_writer.h"

namespace velk::flate {

constexpr int32_t kLiteralCodes = 286; // bytes, end-of-block 256, lengths 257-285
constexpr int32_t kDistanceCodes = 30;
constexpr int32_t kCodeLengthCodes = 19; // lengths 0-15 and the run symbols 16, 17, 18
constexpr int32_t kFixedLiteralCodes = 288;
constexpr int32_t kEndOfBlock = 256;
constexpr int32_t kHeapSize = 2 * kLiteralCodes + 1; // 573: every node of the largest tree
constexpr int32_t kLongestCode = 15;

// One node of a tree. Each field has two meanings, by phase.
struct TreeNode {
  uint16_t countOrCode;    // frequency while building; afterwards the code, bit-reversed
  uint16_t parentOrLength; // parent node while building; afterwards the code length
};

// Binds a dynamic tree to its fixed counterpart and its parameters.
struct TreeDescriptor {
  TreeNode *dynamicTree;
  const TreeNode *fixedTree; // null for the code-length tree
  int32_t alphabetSize;
  int32_t lengthLimit;
  int32_t largestCode; // set by BuildTree: the largest symbol with a code in this block
  // Per symbol of the whole alphabet: its extra bits, and its cost in bits with the fixed
  // codes (0 for the code-length tree).
  const uint8_t *symbolExtraBits;
  const uint8_t *symbolFixedCost;
};

// The extra bits of each length code (257 + index), distance code and code-length symbol,
// and the order in which a dynamic block sends the code-length code lengths.
inline constexpr int32_t lengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr int32_t distanceExtraBits[kDistanceCodes] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                              4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                              9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr int32_t codeLengthExtraBits[kCodeLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr uint8_t codeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length of literal/length symbol n with the fixed codes.
constexpr uint8_t FixedLiteralLength(int32_t n) {
  return n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
}

// The tables that map lengths and distances to their codes, and the fixed trees, built
// by the compiler. lengthCodeOf is indexed by match length - 3, and distanceCodeOf as
// DistanceCode says; the bases are in the same units.
struct CodeTables {
  uint8_t lengthCodeOf[256];
  int32_t lengthBase[29];
  uint8_t distanceCodeOf[512];
  int32_t distanceBase[kDistanceCodes];
  TreeNode fixedLiteralTree[kFixedLiteralCodes];
  TreeNode fixedDistanceTree[kDistanceCodes];

  constexpr CodeTables()
      : lengthCodeOf(), lengthBase(), distanceCodeOf(), distanceBase(), fixedLiteralTree(),
        fixedDistanceTree() {
    int32_t length = 0;
    for (int32_t c = 0; c < 28; ++c) {
      lengthBase[c] = length;
      for (int32_t i = 0; i < (1 << lengthExtraBits[c]); ++i) {
        lengthCodeOf[length++] = static_cast<uint8_t>(c);
      }
    }
    // Length 258 has a code of its own, without extra bits; its base is itself, so that
    // its extra value is 0 like that of every other length.
    lengthCodeOf[255] = 28;
    lengthBase[28] = 255;

    // Distances up to 256 by themselves, the farther ones by their value / 128.
    int32_t dist = 0;
    for (int32_t c = 0; c < 16; ++c) {
      distanceBase[c] = dist;
      for (int32_t i = 0; i < (1 << distanceExtraBits[c]); ++i) {
        distanceCodeOf[dist++] = static_cast<uint8_t>(c);
      }
    }
    dist >>= 7;
    for (int32_t c = 16; c < kDistanceCodes; ++c) {
      distanceBase[c] = dist << 7;
      for (int32_t i = 0; i < (1 << (distanceExtraBits[c] - 7)); ++i) {
        distanceCodeOf[256 + dist++] = static_cast<uint8_t>(c);
      }
    }

    // The fixed literal/length codes are canonical codes of their lengths, bit-reversed;
    // the fixed distance codes are the 5-bit codes 0 to 29.
    uint32_t lengthCounts[kLongestCode + 1] = {};
    for (int32_t n = 0; n < kFixedLiteralCodes; ++n) ++lengthCounts[FixedLiteralLength(n)];
    uint32_t nextCode[kLongestCode + 1] = {};
    for (int32_t bits = 1, code = 0; bits <= kLongestCode; ++bits) {
      code = (code + static_cast<int32_t>(lengthCounts[bits - 1])) << 1;
      nextCode[bits] = static_cast<uint32_t>(code);
    }
    for (int32_t n = 0; n < kFixedLiteralCodes; ++n) {
      const uint8_t bits = FixedLiteralLength(n);
      fixedLiteralTree[n].parentOrLength = bits;
      fixedLiteralTree[n].countOrCode = static_cast<uint16_t>(ReverseBits(nextCode[bits]++, bits));
    }
    for (int32_t n = 0; n < kDistanceCodes; ++n) {
      fixedDistanceTree[n].parentOrLength = 5;
      fixedDistanceTree[n].countOrCode = static_cast<uint16_t>(ReverseBits(n, 5));
    }
  }
};
inline constexpr CodeTables kCodeTables;

inline constexpr const uint8_t (&lengthCodeOf)[256] = kCodeTables.lengthCodeOf;
inline constexpr const int32_t (&lengthBase)[29] = kCodeTables.lengthBase;
inline constexpr const uint8_t (&distanceCodeOf)[512] = kCodeTables.distanceCodeOf;
inline constexpr const int32_t (&distanceBase)[kDistanceCodes] = kCodeTables.distanceBase;
// The fixed trees, shared by every compression.
inline constexpr const TreeNode (&fixedLiteralTree)[kFixedLiteralCodes] =
    kCodeTables.fixedLiteralTree;
inline constexpr const TreeNode (&fixedDistanceTree)[kDistanceCodes] =
    kCodeTables.fixedDistanceTree;

// The dynamic trees, their descriptors, the work areas of the builds and the block's
// costs (dynamicBits, fixedBits) are in the encoder's record.
struct EncoderState;

// The distance code of d = distance - 1 (0 to 32,767): distances from 257 on share a
// slot per 128 values.
inline uint32_t DistanceCode(uint32_t d) {
  // Without a branch: near and far distances alternate unpredictably.
  const uint32_t far = d >= 256;
  return distanceCodeOf[(d >> (7 * far)) + (far << 8)];
}

// Binds the record's three descriptors to its dynamic trees and their parameters.
void BindTreeDescriptors(EncoderState &enc);
// Builds the length-limited codes of a tree from the frequencies in its dynamic tree's
// leaves, whose lengths must be 0 (as StartBlock leaves them), sets the descriptor's
// largestCode, and adds the tree's share of the block's costs to dynamicBits and
// fixedBits.
void BuildTree(EncoderState &enc, TreeDescriptor *descriptor);

} // namespace velk::flate

#endif
