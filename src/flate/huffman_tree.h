// huffman_tree.h - the code tables of DEFLATE and the length-limited canonical Huffman
// codes built from one block's symbol frequencies.
//
// Three dynamic trees (literal/length, distance, code-length) are rebuilt for every
// block; the fixed trees and the length and distance mapping tables are built once per
// process. While the trees are built, the block's cost in bits with its own codes
// (dynamicBits) and with the fixed codes (fixedBits) is added up, so that the block
// type can be chosen without encoding anything twice.
#ifndef VELK_FLATE_HUFFMAN_TREE_H
#define VELK_FLATE_HUFFMAN_TREE_H

#include <cstdint>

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

// The fixed trees, shared by every compression.
extern TreeNode fixedLiteralTree[kFixedLiteralCodes];
extern TreeNode fixedDistanceTree[kDistanceCodes];

extern const int32_t lengthExtraBits[29];
extern const int32_t distanceExtraBits[kDistanceCodes];
extern const int32_t codeLengthExtraBits[kCodeLengthCodes];
extern const uint8_t codeLengthOrder[kCodeLengthCodes];

// Filled by BuildStaticTables. lengthCodeOf is indexed by match length - 3, and
// distanceCodeOf as DistanceCode says; the bases are in the same units.
extern uint8_t lengthCodeOf[256];
extern int32_t lengthBase[29];
extern uint8_t distanceCodeOf[512];
extern int32_t distanceBase[kDistanceCodes];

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

// Builds the fixed trees and the mapping tables, the first time that it is called in the
// process; calls that come at the same time wait until they are built.
void BuildStaticTables();
// Binds the record's three descriptors to its dynamic trees and their parameters.
void BindTreeDescriptors(EncoderState &enc);
// Builds the length-limited codes of a tree from the frequencies in its dynamic tree's
// leaves, whose lengths must be 0 (as StartBlock leaves them), sets the descriptor's
// largestCode, and adds the tree's share of the block's costs to dynamicBits and
// fixedBits.
void BuildTree(EncoderState &enc, TreeDescriptor *descriptor);

} // namespace velk::flate

#endif
