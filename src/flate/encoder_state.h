// encoder_state.h - the record that holds all of one compression's state, and the helpers
// shared by every stage of the Flate encoder: the level, the source cursor that feeds the
// window, and the one way the encoder reports trouble.
//
// Every stage reaches the record through one reference, so that the state of one
// compression is never anywhere else. An all-zero record is a fresh one: the first
// compression that runs in it starts as the first compression of a new process does.
// The encoder allocates nothing; the constant code tables are shared by all records.
#ifndef VELK_FLATE_ENCODER_STATE_H
#define VELK_FLATE_ENCODER_STATE_H

#include <cstddef>
#include <cstdint>

#include "flate/bit_writer.h"
#include "flate/huffman_tree.h"
#include "flate/zlib_stream.h"

namespace velk::flate {

// The encoder's level. It never changes; the search parameters and the early block end
// test are those of this level.
constexpr int32_t compressLevel = 6;

// The sliding window: two halves of 32 KiB.
constexpr uint32_t kWindowSize = 65536;
constexpr uint32_t kHalfWindow = 32768;

// Symbols that the current block's buffers hold.
constexpr uint32_t kSymbolBufferSize = 32768;

// The bytes that the encoder reads, set afresh by each CompressToZlib call.
struct SourceCursor {
  const uint8_t *sourceData; // the whole input
  uint32_t sourceSize;       // its length in bytes
  uint32_t sourcePos;        // bytes already handed out
};

struct EncoderState {
  // Shared by the stages.

  // Window position of the next byte to parse.
  uint32_t scanPos;
  // Window position where the current block's input begins; negative once that beginning
  // has slid out of the window. scanPos - blockStart is the block's input size so far.
  int32_t blockStart;
  SourceCursor sourceCursor;

  // The bit writer (bit_writer.h).

  BitWriter bitWriter;

  // The match finder (match_finder.h).

  uint32_t lookahead; // valid input bytes at and after scanPos
  uint32_t matchPos;  // start of the longest match found by the last search
  bool inputEnded;    // ReadSource has reported the end of the input
  // Window position where the current run's input begins. Candidates at or below it
  // stand for none: the run's first position, as the window's first always does, and
  // whatever earlier runs left in the heads.
  uint32_t inputBase;
  // Every head and chain position that the runs since the heads were last cleared have
  // written lies below nextBase, so an input that fits between it and the end of the
  // window's lower half can begin there without clearing them. 0 in a fresh record (all
  // heads empty); kNoBase when the heads must be cleared (during a run, and after one
  // that did not fit there).
  uint32_t nextBase;

  // Search parameters of the level; stopLength is lowered near the end of the input.
  uint32_t chainCutLength;
  uint32_t lazyLimit;
  uint32_t stopLength;
  uint32_t chainLimit;

  // The block emitter's counters (block_emitter.h).

  uint32_t symbolCount; // entries in literalBuffer
  uint32_t matchCount;  // entries in distanceBuffer
  uint8_t pendingFlags; // flags of the symbols after the last complete flag byte

  // Output of the run so far: compressedBytes * 8 + compressedBitRemainder bits.
  uint32_t compressedBytes;
  uint32_t compressedBitRemainder;

  // The Huffman trees (huffman_tree.h).

  TreeNode literalTree[2 * kLiteralCodes + 1];
  TreeNode distanceTree[2 * kDistanceCodes + 1];
  TreeNode codeLengthTree[2 * kCodeLengthCodes + 1];

  // Bound to the trees above by the record's first InitTrees.
  TreeDescriptor literalDescriptor;
  TreeDescriptor distanceDescriptor;
  TreeDescriptor codeLengthDescriptor;

  // Work areas of the builds.
  int32_t nodeHeap[kHeapSize];
  int32_t heapLength;
  int32_t heapTop;
  uint8_t nodeDepth[kHeapSize];
  // Beside each heap slot of nodeHeap, the order of its node: frequency * 256 + nodeDepth.
  // SiftDown keeps them in step with the slots, so that comparing two slots takes no
  // look-up of their nodes.
  uint32_t heapKeys[kHeapSize];
  uint16_t lengthCounts[kLongestCode + 1];

  // Costs of the current block, in bits, without its 3-bit header.
  uint32_t dynamicBits;
  uint32_t fixedBits;

  // The window and its chains (match_finder.h).

  // One byte more than the window, never written: the hash of the position after the
  // window's last insertable one may be computed (for a prefetch) without a bounds test.
  uint8_t windowBuffer[kWindowSize + 1];
  // Per window position whose three bytes the window holds: the hash of those bytes,
  // computed for a whole read at once, so that inserting a position only looks it up.
  uint16_t windowHashes[kWindowSize];
  // Per hash value: the latest position inserted with it; at or below inputBase for none.
  uint16_t hashHeads[kHalfWindow];
  // Per position p mod 32,768: the head that p's insertion replaced (bits 0-15), which is
  // the next position on p's chain, and the three positions after that one on the chain
  // (bits 16-31, 32-47, 48-63). A search thus reads four links with one load instead of
  // following them one by one. The chain ends at its first position at or below
  // inputBase (or too far back); whatever an entry holds after that means nothing.
  uint64_t chainLinks[kHalfWindow];

  // The current block's symbols (block_emitter.h): one byte per symbol (the literal, or
  // match length - 3), the distance - 1 of each match, and one flag bit per symbol (1 for
  // a match), the earliest symbol of a group of eight in bit 0.
  uint8_t literalBuffer[kSymbolBufferSize];
  uint16_t distanceBuffer[kSymbolBufferSize];
  uint8_t flagBuffer[kSymbolBufferSize / 8];
};

// The record in static storage, which a program whose calls never overlap uses for every
// compression. Tests of the stages work on it directly.
EncoderState &StaticEncoder();

// Around a fork: waits until no call holds the static record and keeps it, so that the
// child's copy is never held by a thread that the child does not have; then gives it back.
void HoldStaticEncoder();
void ReleaseStaticEncoder();

// Copies up to request of the next source bytes to destination and returns how many it
// copied; 0 means that the input has ended.
uint32_t ReadSource(EncoderState &enc, uint8_t *destination, uint32_t request);

// Writes message to standard error exactly as given, without a line feed. Changes no
// encoder state and never stops the program.
void ReportCompressError(const char *message);

} // namespace velk::flate

#endif
