// block_emitter.cpp - turns the recorded symbols of one block into DEFLATE output.
//
// The block's cost with dynamic codes and with the fixed codes is known exactly once
// its trees are built, so the block type is chosen by comparing byte-rounded sizes
// (stored before fixed before dynamic on ties) and the symbols are encoded only once.
// The code lengths of a dynamic block are sent as runs of the code-length alphabet; the
// same walk first counts those runs, so that the code-length tree and its cost are
// known before anything is sent. The running length of the output is kept in bytes and
// leftover bits, so that the final block's count is the exact DEFLATE length.
#include "flate/block_emitter.h"

#include "flate/bit_writer.h"

namespace velk::flate {

uint8_t literalBuffer[kSymbolBufferSize];
uint16_t distanceBuffer[kSymbolBufferSize];
uint8_t flagBuffer[kSymbolBufferSize / 8];

uint32_t symbolCount;
uint32_t matchCount;
uint32_t flagByteCount;
uint8_t pendingFlags;
uint8_t nextFlagMask;

uint32_t compressedBytes;
uint32_t compressedBitRemainder;

namespace {
constexpr int32_t kRepeatPrevious = 16; // 3 to 6 more of the previous length
constexpr int32_t kRepeatZero = 17;     // 3 to 10 zeros
constexpr int32_t kRepeatZeroLong = 18; // 11 to 138 zeros
constexpr uint16_t kEndMarker = 0xFFFF;

// The most bits that a tree description and one symbol can take.
constexpr uint64_t kMostTreeDescriptionBits = 5 + 5 + 4 + 19 * 3 + (286 + 30) * (7 + 7);
constexpr uint64_t kMostSymbolBits = 15 + 5 + 15 + 13;

// Bounds of the run of code lengths that begins with nextLen, after a run of curLen (-1
// before the first): zeros run up to 138 and repeat from 3 on; more of the length just
// sent run up to 6 and repeat from 3 on; any other length runs up to 7 and repeats from 4.
inline void SetRunBounds(int32_t curLen, int32_t nextLen, int32_t &maxRun, int32_t &minRun) {
  if (nextLen == 0) {
    maxRun = 138;
    minRun = 3;
  } else if (curLen == nextLen) {
    maxRun = 6;
    minRun = 3;
  } else {
    maxRun = 7;
    minRun = 4;
  }
}

template <class Writer> inline void SendSymbol(Writer &w, const TreeNode *tree, uint32_t s) {
  w.Put(tree[s].countOrCode, tree[s].parentOrLength);
}

template <class Writer>
void SendCodeLengthsWith(Writer &w, const TreeNode *tree, int32_t largestCode) {
  int32_t prevLen = -1;
  int32_t nextLen = tree[0].parentOrLength;
  int32_t count = 0;
  int32_t maxRun, minRun;
  SetRunBounds(-1, nextLen, maxRun, minRun);

  for (int32_t n = 0; n <= largestCode; ++n) {
    int32_t curLen = nextLen;
    nextLen = tree[n + 1].parentOrLength;
    if (++count < maxRun && curLen == nextLen) continue;
    if (count < minRun) {
      do SendSymbol(w, codeLengthTree, curLen);
      while (--count != 0);
    } else if (curLen != 0) {
      if (curLen != prevLen) {
        SendSymbol(w, codeLengthTree, curLen);
        --count;
      }
      SendSymbol(w, codeLengthTree, kRepeatPrevious);
      w.Put(static_cast<uint32_t>(count - 3), 2);
    } else if (count <= 10) {
      SendSymbol(w, codeLengthTree, kRepeatZero);
      w.Put(static_cast<uint32_t>(count - 3), 3);
    } else {
      SendSymbol(w, codeLengthTree, kRepeatZeroLong);
      w.Put(static_cast<uint32_t>(count - 11), 7);
    }
    count = 0;
    prevLen = curLen;
    SetRunBounds(curLen, nextLen, maxRun, minRun);
  }
}

template <class Writer>
void SendTreeDescriptionWith(Writer &w, int32_t literalCodes, int32_t distanceCodes,
                             int32_t codeLengthCodes) {
  w.Put(static_cast<uint32_t>(literalCodes - 257), 5);
  w.Put(static_cast<uint32_t>(distanceCodes - 1), 5);
  w.Put(static_cast<uint32_t>(codeLengthCodes - 4), 4);
  for (int32_t i = 0; i < codeLengthCodes; ++i) {
    w.Put(codeLengthTree[codeLengthOrder[i]].parentOrLength, 3);
  }
  SendCodeLengthsWith(w, literalTree, literalCodes - 1);
  SendCodeLengthsWith(w, distanceTree, distanceCodes - 1);
}

// Sends a code of a tree followed by extra bits: with the pair-wise writer as two
// fields, with the wide writer as one long field (a code and its extra bits together).
inline void SendWithExtra(LocalBitWriter &w, const TreeNode &node, uint32_t extra,
                          int32_t extraBits) {
  w.Put(node.countOrCode, node.parentOrLength);
  if (extraBits != 0) w.Put(extra, extraBits);
}
inline void SendWithExtra(WideBitWriter &w, const TreeNode &node, uint32_t extra,
                          int32_t extraBits) {
  w.PutLong(node.countOrCode | (extra << node.parentOrLength), node.parentOrLength + extraBits);
}

template <class Writer>
void EmitBlockSymbolsWith(Writer &w, const TreeNode *litTree, const TreeNode *distTree) {
  uint32_t flagByte = 0;
  uint32_t flagIndex = 0;
  uint32_t distanceIndex = 0;
  for (uint32_t k = 0; k < symbolCount; ++k) {
    if ((k & 7) == 0) flagByte = flagBuffer[flagIndex++];
    uint32_t v = literalBuffer[k];
    if ((flagByte & 1) == 0) {
      SendWithExtra(w, litTree[v], 0, 0);
    } else {
      uint32_t c = lengthCodeOf[v];
      SendWithExtra(w, litTree[kEndOfBlock + 1 + c], v - static_cast<uint32_t>(lengthBase[c]),
                    lengthExtraBits[c]);
      uint32_t d = distanceBuffer[distanceIndex++];
      uint32_t dc = DistanceCode(d);
      SendWithExtra(w, distTree[dc], d - static_cast<uint32_t>(distanceBase[dc]),
                    distanceExtraBits[dc]);
    }
    flagByte >>= 1;
  }
  SendWithExtra(w, litTree[kEndOfBlock], 0, 0);
}

} // namespace

void InitTrees() {
  compressedBytes = 0;
  compressedBitRemainder = 0;
  if (fixedDistanceTree[0].parentOrLength != 0) return;
  BuildStaticTables();
  StartBlock();
}

void StartBlock() {
  for (int32_t n = 0; n < kLiteralCodes; ++n) literalTree[n].countOrCode = 0;
  for (int32_t n = 0; n < kDistanceCodes; ++n) distanceTree[n].countOrCode = 0;
  for (int32_t n = 0; n < kCodeLengthCodes; ++n) codeLengthTree[n].countOrCode = 0;
  literalTree[kEndOfBlock].countOrCode = 1;
  fixedBits = 0;
  dynamicBits = 0;
  flagByteCount = 0;
  matchCount = 0;
  symbolCount = 0;
  pendingFlags = 0;
  nextFlagMask = 1;
}

uint32_t FlushBlock(const uint8_t *data, uint32_t storedLength, int32_t isLast) {
  flagBuffer[flagByteCount] = pendingFlags;
  BuildTree(&literalDescriptor);
  BuildTree(&distanceDescriptor);
  int32_t lastIndex = BuildCodeLengthTree();

  uint32_t dynamicBytes = (dynamicBits + 3 + 7) >> 3;
  uint32_t fixedBytes = (fixedBits + 3 + 7) >> 3;
  uint32_t bestBytes = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;
  uint32_t last = static_cast<uint32_t>(isLast);

  if (data != nullptr && storedLength + 4 <= bestBytes) {
    PutBits(last, 3);
    compressedBytes += storedLength + ((compressedBitRemainder + 3 + 7) >> 3) + 4;
    compressedBitRemainder = 0;
    CopyStoredBlock(data, storedLength);
  } else if (fixedBytes == bestBytes) {
    PutBits(2 + last, 3);
    EmitBlockSymbols(fixedLiteralTree, fixedDistanceTree, BitsFit(fixedBits));
    compressedBitRemainder += fixedBits + 3;
    compressedBytes += compressedBitRemainder >> 3;
    compressedBitRemainder &= 7;
  } else {
    PutBits(4 + last, 3);
    // The block's exact size tells whether all of it fits, which the worst case per field
    // rarely shows for a target not much larger than the input.
    const bool fits = BitsFit(dynamicBits);
    SendTreeDescription(literalDescriptor.largestCode + 1, distanceDescriptor.largestCode + 1,
                        lastIndex + 1, fits);
    EmitBlockSymbols(literalTree, distanceTree, fits);
    compressedBitRemainder += dynamicBits + 3;
    compressedBytes += compressedBitRemainder >> 3;
    compressedBitRemainder &= 7;
  }
  StartBlock();
  if (isLast != 0) {
    AlignToByte();
    compressedBitRemainder += 7;
  }
  return compressedBytes + (compressedBitRemainder >> 3);
}

int32_t BuildCodeLengthTree() {
  CountCodeLengthRuns(literalTree, literalDescriptor.largestCode);
  CountCodeLengthRuns(distanceTree, distanceDescriptor.largestCode);
  BuildTree(&codeLengthDescriptor);
  // The end-of-block length is never 0, so some length from 1 to 15 has a code; those
  // sit at positions 3 to 18 of the order.
  int32_t lastIndex = kCodeLengthCodes - 1;
  while (lastIndex > 3 && codeLengthTree[codeLengthOrder[lastIndex]].parentOrLength == 0) {
    --lastIndex;
  }
  dynamicBits += 3 * static_cast<uint32_t>(lastIndex + 1) + 5 + 5 + 4;
  return lastIndex;
}

// CountCodeLengthRuns and SendCodeLengths walk the lengths the same way: runs of one
// length are cut at maxRun, and a run of at least minRun becomes a repeat symbol. A
// nonzero run that differs from the previous length sends that length once first.

void CountCodeLengthRuns(TreeNode *tree, int32_t largestCode) {
  int32_t prevLen = -1;
  int32_t nextLen = tree[0].parentOrLength;
  int32_t count = 0;
  int32_t maxRun, minRun;
  SetRunBounds(-1, nextLen, maxRun, minRun);
  tree[largestCode + 1].parentOrLength = kEndMarker;

  for (int32_t n = 0; n <= largestCode; ++n) {
    int32_t curLen = nextLen;
    nextLen = tree[n + 1].parentOrLength;
    if (++count < maxRun && curLen == nextLen) continue;
    if (count < minRun) {
      codeLengthTree[curLen].countOrCode =
          static_cast<uint16_t>(codeLengthTree[curLen].countOrCode + count);
    } else if (curLen != 0) {
      if (curLen != prevLen) ++codeLengthTree[curLen].countOrCode;
      ++codeLengthTree[kRepeatPrevious].countOrCode;
    } else if (count <= 10) {
      ++codeLengthTree[kRepeatZero].countOrCode;
    } else {
      ++codeLengthTree[kRepeatZeroLong].countOrCode;
    }
    count = 0;
    prevLen = curLen;
    SetRunBounds(curLen, nextLen, maxRun, minRun);
  }
}

// Each of these takes the wide writer when its fields certainly fit the area (by the
// block's exact size, which FlushBlock knows, or by the most that the fields can take),
// and otherwise the exact pair-wise one, which handles a full area.

void SendCodeLengths(TreeNode *tree, int32_t largestCode) {
  if (BitsFit(kMostTreeDescriptionBits)) {
    WideBitWriter w;
    SendCodeLengthsWith(w, tree, largestCode);
    w.Finish();
  } else {
    LocalBitWriter w;
    SendCodeLengthsWith(w, tree, largestCode);
    w.Finish();
  }
}

void SendTreeDescription(int32_t literalCodes, int32_t distanceCodes, int32_t codeLengthCodes,
                         bool fits) {
  if (fits || BitsFit(kMostTreeDescriptionBits)) {
    WideBitWriter w;
    SendTreeDescriptionWith(w, literalCodes, distanceCodes, codeLengthCodes);
    w.Finish();
  } else {
    LocalBitWriter w;
    SendTreeDescriptionWith(w, literalCodes, distanceCodes, codeLengthCodes);
    w.Finish();
  }
}

void EmitBlockSymbols(const TreeNode *litTree, const TreeNode *distTree, bool fits) {
  if (fits || BitsFit((symbolCount + 1) * kMostSymbolBits)) {
    WideBitWriter w;
    EmitBlockSymbolsWith(w, litTree, distTree);
    w.Finish();
  } else {
    LocalBitWriter w;
    EmitBlockSymbolsWith(w, litTree, distTree);
    w.Finish();
  }
}

uint32_t EarlyEndEstimate() {
  uint32_t estimate = symbolCount * 8;
  for (int32_t c = 0; c < kDistanceCodes; ++c) {
    estimate += distanceTree[c].countOrCode * static_cast<uint32_t>(5 + distanceExtraBits[c]);
  }
  return estimate >> 3;
}

} // namespace velk::flate
