// block_emitter.h - records the literals and matches of the current DEFLATE block,
// decides when a block should end, and writes each finished block as a stored, fixed
// or dynamic block, whichever is smallest in whole bytes.
#ifndef VELK_FLATE_BLOCK_EMITTER_H
#define VELK_FLATE_BLOCK_EMITTER_H

#include <cstdint>

#include "flate/encoder_state.h"
#include "flate/huffman_tree.h"

namespace velk::flate {

constexpr uint32_t kSymbolBufferSize = 32768;
// A block ends at this many symbols, so its partial flag byte stays inside flagBuffer.
constexpr uint32_t kBlockSymbolLimit = kSymbolBufferSize - 1;

// The current block: one byte per symbol (the literal, or match length - 3), the
// distance - 1 of each match, and one flag bit per symbol (1 for a match), the earliest
// symbol of a group of eight in bit 0.
extern uint8_t literalBuffer[kSymbolBufferSize];
extern uint16_t distanceBuffer[kSymbolBufferSize];
extern uint8_t flagBuffer[kSymbolBufferSize / 8];

extern uint32_t symbolCount;   // entries in literalBuffer
extern uint32_t matchCount;    // entries in distanceBuffer
extern uint32_t flagByteCount; // complete bytes in flagBuffer
extern uint8_t pendingFlags;   // flags of the symbols after the last complete flag byte
extern uint8_t nextFlagMask;   // the bit of pendingFlags for the next symbol

// Output of the run so far: compressedBytes * 8 + compressedBitRemainder bits.
extern uint32_t compressedBytes;
extern uint32_t compressedBitRemainder;

// Starts a compression run: zeroes the output counters and, on the first run of the
// process, builds the constant tables and starts the first block.
void InitTrees();

// Empties the block state for the next block.
void StartBlock();

// A guess at the current block's compressed size in bytes for the early end test: 8
// bits per symbol, plus each distance's code and extra bits at 5 bits per code.
uint32_t EarlyEndEstimate();

// Records a literal (distance 0, lengthOrLiteral the byte) or a match (distance 1 to
// 32,506, lengthOrLiteral its length - 3). Returns 1 when the block should end now.
inline int32_t TallySymbol(int32_t distance, int32_t lengthOrLiteral) {
  literalBuffer[symbolCount++] = static_cast<uint8_t>(lengthOrLiteral);
  if (distance == 0) {
    ++literalTree[lengthOrLiteral].countOrCode;
  } else {
    uint32_t d = static_cast<uint32_t>(distance) - 1;
    ++literalTree[kEndOfBlock + 1 + lengthCodeOf[lengthOrLiteral]].countOrCode;
    ++distanceTree[DistanceCode(d)].countOrCode;
    distanceBuffer[matchCount++] = static_cast<uint16_t>(d);
    pendingFlags = static_cast<uint8_t>(pendingFlags | nextFlagMask);
  }
  nextFlagMask = static_cast<uint8_t>(nextFlagMask << 1);
  if ((symbolCount & 7) == 0) {
    flagBuffer[flagByteCount++] = pendingFlags;
    pendingFlags = 0;
    nextFlagMask = 1;
  }
  if (compressLevel > 2 && (symbolCount & 0xFFF) == 0) {
    // Ends a block early that is well compressed and mostly literals.
    uint32_t estimate = EarlyEndEstimate();
    uint32_t inputLength = scanPos - static_cast<uint32_t>(blockStart);
    if (matchCount < symbolCount / 2 && estimate < inputLength / 2) return 1;
  }
  return symbolCount == kBlockSymbolLimit || matchCount == kSymbolBufferSize ? 1 : 0;
}

// Ends the current block: data points to its input bytes, or is null when they have
// left the window (then it cannot be stored); storedLength is their number; isLast 1
// marks the final block, which is also padded to a byte. Returns the compressed bytes
// of the run so far.
uint32_t FlushBlock(const uint8_t *data, uint32_t storedLength, int32_t isLast);

// Counts the code-length symbols of both trees' lengths, builds their tree, adds the
// cost of the whole code description to dynamicBits, and returns the index into
// codeLengthOrder of the last code-length length that must be sent.
int32_t BuildCodeLengthTree();

// Counts the runs of equal lengths of tree[0..largestCode] into codeLengthTree; leaves
// an end marker at tree[largestCode + 1] for SendCodeLengths.
void CountCodeLengthRuns(TreeNode *tree, int32_t largestCode);

// Sends the lengths of tree[0..largestCode] as CountCodeLengthRuns counted them.
void SendCodeLengths(TreeNode *tree, int32_t largestCode);

// Sends HLIT, HDIST, HCLEN, the code-length lengths and both trees' lengths. fits tells
// that the whole rest of the block is known to fit the area.
void SendTreeDescription(int32_t literalCodes, int32_t distanceCodes, int32_t codeLengthCodes,
                         bool fits);

// Sends the block's symbols and its end-of-block code with the given trees. fits tells
// that they are known to fit the area.
void EmitBlockSymbols(const TreeNode *litTree, const TreeNode *distTree, bool fits);

} // namespace velk::flate

#endif
