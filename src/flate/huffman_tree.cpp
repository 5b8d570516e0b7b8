// huffman_tree.cpp - length-limited canonical Huffman codes for DEFLATE blocks.
//
// A build puts every used symbol into a min-heap keyed by frequency, with ties broken
// by subtree depth so that shallow subtrees merge first and trees stay flat. The two
// rarest nodes are merged until one root is left; the nodes taken off the heap are
// kept in removal order at the top of the same array, which lists every node after its
// parent. Lengths then follow in one pass from the root. Lengths beyond the limit are
// clamped and the length counts repaired by moving leaves up from the limit, after
// which the rarest leaves get the longest lengths again. Canonical codes follow from
// the counts per length, stored bit-reversed so each code goes out with one PutBits.
// Every tie-break here decides the exact output, so none of it may be reordered.
#include "flate/huffman_tree.h"

#include "flate/bit_writer.h"
#include "flate/encoder_state.h"

namespace velk::flate {

namespace {

// Per symbol of each dynamic tree: its extra bits, and its cost with the fixed codes
// (code length and extra bits; none for the code-length tree, which has no fixed
// codes). They let the block's costs be added up without a test per symbol.
struct SymbolCosts {
  uint8_t literalExtra[kLiteralCodes];
  uint8_t literalFixedCost[kLiteralCodes];
  uint8_t distanceExtra[kDistanceCodes];
  uint8_t distanceFixedCost[kDistanceCodes];
  uint8_t codeLengthExtra[kCodeLengthCodes];
  uint8_t codeLengthFixedCost[kCodeLengthCodes];
  constexpr SymbolCosts()
      : literalExtra(), literalFixedCost(), distanceExtra(), distanceFixedCost(), codeLengthExtra(),
        codeLengthFixedCost() {
    for (int32_t n = 0; n < kLiteralCodes; ++n) {
      literalExtra[n] = static_cast<uint8_t>(n > kEndOfBlock ? lengthExtraBits[n - 257] : 0);
      literalFixedCost[n] = static_cast<uint8_t>(FixedLiteralLength(n) + literalExtra[n]);
    }
    for (int32_t n = 0; n < kDistanceCodes; ++n) {
      distanceExtra[n] = static_cast<uint8_t>(distanceExtraBits[n]);
      distanceFixedCost[n] = static_cast<uint8_t>(5 + distanceExtraBits[n]);
    }
    for (int32_t n = 0; n < kCodeLengthCodes; ++n) {
      codeLengthExtra[n] = static_cast<uint8_t>(codeLengthExtraBits[n]);
    }
  }
};
constexpr SymbolCosts kSymbolCosts;

// The first code of each length, from the count of codes per length in lengthCounts
// (whose entry 0 must be 0).
inline void FirstCodes(const uint16_t *lengthCounts, uint16_t *nextCode) {
  uint16_t code = 0;
  nextCode[0] = 0;
  for (int32_t bits = 1; bits <= kLongestCode; ++bits) {
    code = static_cast<uint16_t>((code + lengthCounts[bits - 1]) << 1);
    nextCode[bits] = code;
  }
}

// The heap order of node n as one number: frequency, then subtree depth. Node m sorts
// before node n (is "smaller") when its key is at most n's.
inline uint32_t HeapKey(const EncoderState &enc, const TreeNode *tree, int32_t n) {
  return (static_cast<uint32_t>(tree[n].countOrCode) << 8) | enc.nodeDepth[n];
}

// The key of the slot after the last one of the heap: larger than any node's, so that a
// last node without a right sibling is taken without a test.
constexpr uint32_t kBeyondHeap = 0xFFFFFFFF;

// Moves the node in heap slot k down to its place; its order comes from tree and
// nodeDepth, that of the slots below from heapKeys, where slot heapLength + 1 must hold
// kBeyondHeap.
void SiftDown(EncoderState &enc, TreeNode *tree, int32_t k) {
  const int32_t v = enc.nodeHeap[k];
  const uint32_t vKey = HeapKey(enc, tree, v);
  const int32_t n = enc.heapLength;
  int32_t j = k << 1;
  while (j <= n) {
    // The smaller child, the right one on a tie; chosen without a branch, since the
    // outcome is unpredictable.
    j += static_cast<int32_t>(enc.heapKeys[j + 1] <= enc.heapKeys[j]);
    const uint32_t childKey = enc.heapKeys[j];
    // v stays above a child that ties with it.
    if (vKey <= childKey) break;
    enc.nodeHeap[k] = enc.nodeHeap[j];
    enc.heapKeys[k] = childKey;
    k = j;
    j <<= 1;
  }
  enc.nodeHeap[k] = v;
  enc.heapKeys[k] = vKey;
}

// Gives every node of the tree its code length, limited to the descriptor's, and counts
// the leaves per length into lengthCounts. It reads what the build of BuildTree left: the
// nodes in nodeHeap from heapTop on, every node after its parent, with the parents in the
// tree, and the descriptor's largestCode.
void ComputeCodeLengths(EncoderState &enc, TreeDescriptor *descriptor) {
  TreeNode *tree = descriptor->dynamicTree;
  const int32_t limit = descriptor->lengthLimit;
  const int32_t largest = descriptor->largestCode;
  int32_t overflow = 0;

  for (uint16_t &count : enc.lengthCounts) count = 0;
  tree[enc.nodeHeap[enc.heapTop]].parentOrLength = 0;

  // Leaves and inner nodes come in no predictable order, so both are handled alike:
  // only leaves (the nodes up to largest) are counted.
  for (int32_t h = enc.heapTop + 1; h < kHeapSize; ++h) {
    const int32_t n = enc.nodeHeap[h];
    int32_t bits = tree[tree[n].parentOrLength].parentOrLength + 1;
    overflow += static_cast<int32_t>(bits > limit);
    bits = bits > limit ? limit : bits;
    tree[n].parentOrLength = static_cast<uint16_t>(bits);
    enc.lengthCounts[bits] = static_cast<uint16_t>(enc.lengthCounts[bits] + (n <= largest));
  }
  if (overflow == 0) return;

  // Each step turns a leaf above the limit into an inner node whose two children are
  // that leaf and one leaf taken from the limit length.
  do {
    int32_t bits = limit - 1;
    while (enc.lengthCounts[bits] == 0) --bits;
    --enc.lengthCounts[bits];
    enc.lengthCounts[bits + 1] = static_cast<uint16_t>(enc.lengthCounts[bits + 1] + 2);
    --enc.lengthCounts[limit];
    overflow -= 2;
  } while (overflow > 0);

  // Hand the lengths out again, longest first to the rarest leaves.
  int32_t h = kHeapSize;
  for (int32_t bits = limit; bits != 0; --bits) {
    int32_t n = enc.lengthCounts[bits];
    while (n != 0) {
      int32_t m = enc.nodeHeap[--h];
      if (m > largest) continue;
      tree[m].parentOrLength = static_cast<uint16_t>(bits);
      --n;
    }
  }
}

// Adds the costs of the used symbols of the descriptor's tree (usedCount of them in
// usedSymbols, in symbol order) with its codes and with the fixed codes to dynamicBits and
// fixedBits, and then gives them their canonical codes, bit-reversed. The unused symbols
// keep their frequency 0 as their code.
void CostAndGenerateCodes(EncoderState &enc, const TreeDescriptor *descriptor,
                          const uint16_t *usedSymbols, uint32_t usedCount) {
  TreeNode *tree = descriptor->dynamicTree;
  const uint8_t *extra = descriptor->symbolExtraBits;
  const uint8_t *fixedCost = descriptor->symbolFixedCost;
  uint16_t nextCode[kLongestCode + 1];
  FirstCodes(enc.lengthCounts, nextCode);
  uint32_t dynamicBits = 0;
  uint32_t fixedBits = 0;
  for (uint32_t k = 0; k < usedCount; ++k) {
    const uint32_t n = usedSymbols[k];
    const uint32_t len = tree[n].parentOrLength;
    const uint32_t f = tree[n].countOrCode;
    dynamicBits += f * (len + extra[n]);
    fixedBits += f * fixedCost[n];
    tree[n].countOrCode = static_cast<uint16_t>(ReverseBits(nextCode[len]++, len));
  }
  enc.dynamicBits += dynamicBits;
  enc.fixedBits += fixedBits;
}
} // namespace

void BindTreeDescriptors(EncoderState &enc) {
  const SymbolCosts &c = kSymbolCosts;
  enc.literalDescriptor = {enc.literalTree, fixedLiteralTree,  kLiteralCodes, kLongestCode, 0,
                           c.literalExtra,  c.literalFixedCost};
  enc.distanceDescriptor = {enc.distanceTree, fixedDistanceTree,  kDistanceCodes, kLongestCode, 0,
                            c.distanceExtra,  c.distanceFixedCost};
  enc.codeLengthDescriptor = {
      enc.codeLengthTree,   nullptr, kCodeLengthCodes, 7, 0, c.codeLengthExtra,
      c.codeLengthFixedCost};
}

void BuildTree(EncoderState &enc, TreeDescriptor *descriptor) {
  TreeNode *tree = descriptor->dynamicTree;
  const TreeNode *fixed = descriptor->fixedTree;
  const int32_t alphabetSize = descriptor->alphabetSize;
  int32_t nextNode = alphabetSize;
  enc.heapTop = kHeapSize;

  // The used leaves in symbol order. The unused ones keep their length 0, as StartBlock
  // left it; the used ones get a parent before their length is read. Four at a time,
  // without a branch per leaf.
  uint16_t usedSymbols[kLiteralCodes];
  uint32_t usedCount = 0;
  uint32_t leaf = 0;
  const uint32_t leaves = static_cast<uint32_t>(alphabetSize);
  for (; leaf + 4 <= leaves; leaf += 4) {
    for (uint32_t i = 0; i < 4; ++i) {
      usedSymbols[usedCount] = static_cast<uint16_t>(leaf + i);
      usedCount += static_cast<uint32_t>(tree[leaf + i].countOrCode != 0);
    }
  }
  for (; leaf < leaves; ++leaf) {
    usedSymbols[usedCount] = static_cast<uint16_t>(leaf);
    usedCount += static_cast<uint32_t>(tree[leaf].countOrCode != 0);
  }
  int32_t largest = usedCount != 0 ? usedSymbols[usedCount - 1] : -1;

  // Every used leaf goes into the heap, in symbol order, at depth 0.
  for (uint32_t k = 0; k < usedCount; ++k) {
    const int32_t s = usedSymbols[k];
    enc.nodeHeap[k + 1] = s;
    enc.heapKeys[k + 1] = static_cast<uint32_t>(tree[s].countOrCode) << 8;
    enc.nodeDepth[s] = 0;
  }
  enc.heapLength = static_cast<int32_t>(usedCount);

  // DEFLATE wants at least two codes per tree. A forced symbol costs nothing: its
  // share of the costs added below is taken off here in advance.
  while (enc.heapLength < 2) {
    int32_t s = largest < 2 ? ++largest : 0;
    enc.nodeHeap[++enc.heapLength] = s;
    tree[s].countOrCode = 1;
    enc.nodeDepth[s] = 0;
    enc.heapKeys[enc.heapLength] = HeapKey(enc, tree, s);
    enc.dynamicBits -= 1;
    if (fixed != nullptr) enc.fixedBits -= fixed[s].parentOrLength;
    // The forced symbol 0 comes before the one used symbol, any other after the last.
    if (s == 0 && usedCount != 0) {
      usedSymbols[1] = usedSymbols[0];
      usedSymbols[0] = 0;
    } else {
      usedSymbols[usedCount] = static_cast<uint16_t>(s);
    }
    ++usedCount;
  }
  descriptor->largestCode = largest;

  enc.heapKeys[enc.heapLength + 1] = kBeyondHeap;
  for (int32_t k = enc.heapLength / 2; k >= 1; --k) SiftDown(enc, tree, k);

  while (enc.heapLength >= 2) {
    int32_t a = enc.nodeHeap[1];
    enc.nodeHeap[1] = enc.nodeHeap[enc.heapLength];
    enc.heapKeys[enc.heapLength--] = kBeyondHeap;
    SiftDown(enc, tree, 1);
    int32_t b = enc.nodeHeap[1];
    enc.nodeHeap[--enc.heapTop] = a;
    enc.nodeHeap[--enc.heapTop] = b;

    tree[nextNode].countOrCode = static_cast<uint16_t>(tree[a].countOrCode + tree[b].countOrCode);
    uint8_t depth = enc.nodeDepth[a] >= enc.nodeDepth[b] ? enc.nodeDepth[a] : enc.nodeDepth[b];
    enc.nodeDepth[nextNode] = static_cast<uint8_t>(depth + 1);
    tree[a].parentOrLength = tree[b].parentOrLength = static_cast<uint16_t>(nextNode);
    enc.nodeHeap[1] = nextNode++;
    SiftDown(enc, tree, 1);
  }
  enc.nodeHeap[--enc.heapTop] = enc.nodeHeap[1];

  ComputeCodeLengths(enc, descriptor);
  CostAndGenerateCodes(enc, descriptor, usedSymbols, usedCount);
}

} // namespace velk::flate
