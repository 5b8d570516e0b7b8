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

#include <cstring>

#include "flate/bit_writer.h"

namespace velk::flate {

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

// Sends the lengths of tree[0..largestCode] as CountCodeLengthRuns counted them, with the
// codes of codeLengthTree.
template <class Writer>
void SendCodeLengths(Writer &w, const TreeNode *codeLengthTree, const TreeNode *tree,
                     int32_t largestCode) {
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
void SendTreeDescriptionWith(Writer &w, const EncoderState &enc, int32_t literalCodes,
                             int32_t distanceCodes, int32_t codeLengthCodes) {
  w.Put(static_cast<uint32_t>(literalCodes - 257), 5);
  w.Put(static_cast<uint32_t>(distanceCodes - 1), 5);
  w.Put(static_cast<uint32_t>(codeLengthCodes - 4), 4);
  for (int32_t i = 0; i < codeLengthCodes; ++i) {
    w.Put(enc.codeLengthTree[codeLengthOrder[i]].parentOrLength, 3);
  }
  SendCodeLengths(w, enc.codeLengthTree, enc.literalTree, literalCodes - 1);
  SendCodeLengths(w, enc.codeLengthTree, enc.distanceTree, distanceCodes - 1);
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
void EmitBlockSymbolsWith(Writer &w, const EncoderState &enc, const TreeNode *litTree,
                          const TreeNode *distTree) {
  const uint8_t *const literalBuffer = enc.literalBuffer;
  const uint16_t *const distanceBuffer = enc.distanceBuffer;
  const uint8_t *const flagBuffer = enc.flagBuffer;
  const uint32_t symbolCount = enc.symbolCount;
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

// Each of these takes the wide writer when its fields certainly fit the area (by the
// block's exact size, which FlushBlock knows, or by the most that the fields can take),
// and otherwise the exact pair-wise one, which handles a full area.

// Sends HLIT, HDIST, HCLEN, the code-length lengths and both trees' lengths. fits tells
// that the whole rest of the block is known to fit the area.
void SendTreeDescription(EncoderState &enc, int32_t literalCodes, int32_t distanceCodes,
                         int32_t codeLengthCodes, bool fits) {
  if (fits || BitsFit(enc.bitWriter, kMostTreeDescriptionBits)) {
    WideBitWriter w(enc.bitWriter);
    SendTreeDescriptionWith(w, enc, literalCodes, distanceCodes, codeLengthCodes);
    w.Finish();
  } else {
    LocalBitWriter w(enc.bitWriter);
    SendTreeDescriptionWith(w, enc, literalCodes, distanceCodes, codeLengthCodes);
    w.Finish();
  }
}

// Sends the block's symbols and its end-of-block code with the given trees. fits tells
// that they are known to fit the area.
void EmitBlockSymbols(EncoderState &enc, const TreeNode *litTree, const TreeNode *distTree,
                      bool fits) {
  if (fits || BitsFit(enc.bitWriter, (enc.symbolCount + 1) * kMostSymbolBits)) {
    WideBitWriter w(enc.bitWriter);
    EmitBlockSymbolsWith(w, enc, litTree, distTree);
    w.Finish();
  } else {
    LocalBitWriter w(enc.bitWriter);
    EmitBlockSymbolsWith(w, enc, litTree, distTree);
    w.Finish();
  }
}

// Counts the code-length symbols of both trees' lengths, builds their tree, adds the
// cost of the whole code description to dynamicBits, and returns the index into
// codeLengthOrder of the last code-length length that must be sent.
int32_t BuildCodeLengthTree(EncoderState &enc) {
  CountCodeLengthRuns(enc, enc.literalTree, enc.literalDescriptor.largestCode);
  CountCodeLengthRuns(enc, enc.distanceTree, enc.distanceDescriptor.largestCode);
  BuildTree(enc, &enc.codeLengthDescriptor);
  // The end-of-block length is never 0, so some length from 1 to 15 has a code; those
  // sit at positions 3 to 18 of the order.
  int32_t lastIndex = kCodeLengthCodes - 1;
  while (lastIndex > 3 && enc.codeLengthTree[codeLengthOrder[lastIndex]].parentOrLength == 0) {
    --lastIndex;
  }
  enc.dynamicBits += 3 * static_cast<uint32_t>(lastIndex + 1) + 5 + 5 + 4;
  return lastIndex;
}

} // namespace

void InitTrees(EncoderState &enc) {
  enc.compressedBytes = 0;
  enc.compressedBitRemainder = 0;
  BuildStaticTables();
  if (enc.literalDescriptor.dynamicTree != nullptr) return;
  BindTreeDescriptors(enc);
  StartBlock(enc);
}

void StartBlock(EncoderState &enc) {
  // Whole leaves, counts and lengths, in three wide fills: BuildTree wants the lengths 0.
  std::memset(enc.literalTree, 0, kLiteralCodes * sizeof(TreeNode));
  std::memset(enc.distanceTree, 0, kDistanceCodes * sizeof(TreeNode));
  std::memset(enc.codeLengthTree, 0, kCodeLengthCodes * sizeof(TreeNode));
  enc.literalTree[kEndOfBlock].countOrCode = 1;
  enc.fixedBits = 0;
  enc.dynamicBits = 0;
  enc.flagByteCount = 0;
  enc.matchCount = 0;
  enc.symbolCount = 0;
  enc.pendingFlags = 0;
  enc.nextFlagMask = 1;
}

uint32_t FlushBlock(EncoderState &enc, const uint8_t *data, uint32_t storedLength, int32_t isLast) {
  enc.flagBuffer[enc.flagByteCount] = enc.pendingFlags;
  BuildTree(enc, &enc.literalDescriptor);
  BuildTree(enc, &enc.distanceDescriptor);
  int32_t lastIndex = BuildCodeLengthTree(enc);

  uint32_t dynamicBytes = (enc.dynamicBits + 3 + 7) >> 3;
  uint32_t fixedBytes = (enc.fixedBits + 3 + 7) >> 3;
  uint32_t bestBytes = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;
  uint32_t last = static_cast<uint32_t>(isLast);

  if (data != nullptr && storedLength + 4 <= bestBytes) {
    PutBits(enc.bitWriter, last, 3);
    enc.compressedBytes += storedLength + ((enc.compressedBitRemainder + 3 + 7) >> 3) + 4;
    enc.compressedBitRemainder = 0;
    CopyStoredBlock(enc.bitWriter, data, storedLength);
  } else if (fixedBytes == bestBytes) {
    PutBits(enc.bitWriter, 2 + last, 3);
    EmitBlockSymbols(enc, fixedLiteralTree, fixedDistanceTree,
                     BitsFit(enc.bitWriter, enc.fixedBits));
    enc.compressedBitRemainder += enc.fixedBits + 3;
    enc.compressedBytes += enc.compressedBitRemainder >> 3;
    enc.compressedBitRemainder &= 7;
  } else {
    PutBits(enc.bitWriter, 4 + last, 3);
    // The block's exact size tells whether all of it fits, which the worst case per field
    // rarely shows for a target not much larger than the input.
    const bool fits = BitsFit(enc.bitWriter, enc.dynamicBits);
    SendTreeDescription(enc, enc.literalDescriptor.largestCode + 1,
                        enc.distanceDescriptor.largestCode + 1, lastIndex + 1, fits);
    EmitBlockSymbols(enc, enc.literalTree, enc.distanceTree, fits);
    enc.compressedBitRemainder += enc.dynamicBits + 3;
    enc.compressedBytes += enc.compressedBitRemainder >> 3;
    enc.compressedBitRemainder &= 7;
  }
  StartBlock(enc);
  if (isLast != 0) {
    AlignToByte(enc.bitWriter);
    enc.compressedBitRemainder += 7;
  }
  return enc.compressedBytes + (enc.compressedBitRemainder >> 3);
}

// CountCodeLengthRuns and SendCodeLengths walk the lengths the same way: runs of one
// length are cut at maxRun, and a run of at least minRun becomes a repeat symbol. A
// nonzero run that differs from the previous length sends that length once first.

void CountCodeLengthRuns(EncoderState &enc, TreeNode *tree, int32_t largestCode) {
  TreeNode *const codeLengthTree = enc.codeLengthTree;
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

uint32_t EarlyEndEstimate(const EncoderState &enc) {
  uint32_t estimate = enc.symbolCount * 8;
  for (int32_t c = 0; c < kDistanceCodes; ++c) {
    estimate += enc.distanceTree[c].countOrCode * static_cast<uint32_t>(5 + distanceExtraBits[c]);
  }
  return estimate >> 3;
}

} // namespace velk::flate
