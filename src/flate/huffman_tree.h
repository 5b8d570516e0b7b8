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
  const TreeNode *fixedTree;     // null for the code-length tree
  const int32_t *extraBitsTable; // extra bits of the symbols from firstExtraSymbol on
  int32_t firstExtraSymbol;
  int32_t alphabetSize;
  int32_t lengthLimit;
  int32_t largestCode; // set by BuildTree: the largest symbol with a code in this block
};

extern TreeNode literalTree[2 * kLiteralCodes + 1];
extern TreeNode distanceTree[2 * kDistanceCodes + 1];
extern TreeNode codeLengthTree[2 * kCodeLengthCodes + 1];
extern TreeNode fixedLiteralTree[kFixedLiteralCodes];
extern TreeNode fixedDistanceTree[kDistanceCodes];

extern TreeDescriptor literalDescriptor;
extern TreeDescriptor distanceDescriptor;
extern TreeDescriptor codeLengthDescriptor;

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

// Work areas of the builds.
extern int32_t nodeHeap[kHeapSize];
extern int32_t heapLength;
extern int32_t heapTop;
extern uint8_t nodeDepth[kHeapSize];
// Beside each heap slot of nodeHeap, the order of its node: frequency * 256 + nodeDepth.
// SiftDown keeps them in step with the slots, so that comparing two slots takes no
// look-up of their nodes.
extern uint32_t heapKeys[kHeapSize];
extern uint16_t lengthCounts[kLongestCode + 1];

// Costs of the current block, in bits, without its 3-bit header.
extern uint32_t dynamicBits;
extern uint32_t fixedBits;

// The distance code of d = distance - 1 (0 to 32,767): distances from 257 on share a
// slot per 128 values.
inline uint32_t DistanceCode(uint32_t d) {
  return d < 256 ? distanceCodeOf[d] : distanceCodeOf[256 + (d >> 7)];
}

void BuildStaticTables();
void BuildTree(TreeDescriptor *descriptor);
// Moves the node in heap slot k down to its place; its order comes from tree and
// nodeDepth, that of the slots below from heapKeys.
void SiftDown(TreeNode *tree, int32_t k);
void ComputeCodeLengths(TreeDescriptor *descriptor);
void GenerateCodes(TreeNode *tree, int32_t largest);

} // namespace velk::flate

#endif
