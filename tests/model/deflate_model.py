#!/usr/bin/env python3
"""deflate_model - a plain Python model of VELK's Flate encoder, used to check the C++ encoder
byte for byte.

It follows the encoder's algorithm step by step, with its tie-breaks and its quirks, and keeps
all of the encoder's state at module level exactly as the library keeps it in static storage:
the window, the hash heads and chain links, the trees, the block buffers and the bit writer
survive from one compression to the next, the constant tables are built on the first call of
the process only, and a later call starts from the block state that the previous one left.
So a sequence of inputs compressed in one process here should give, input by input, what the
library gives when it compresses the same sequence in one process.

Unsigned 32-bit quantities are masked with M32 where they can wrap; 16-bit table entries with
0xFFFF. Clarity wins over speed, except for the match comparison, which compares slices of the
window (the result is the first differing offset, as a byte-by-byte loop would find it).

Use:  compress(data) -> bytes      (CompressToZlib with a target of len*2 + 1024 bytes)
      python3 deflate_model.py IN [OUT]
"""

import collections
import sys

M32 = 0xFFFFFFFF

# What the runs went through (block kinds, length-limit repairs, slides ...), for the compare
# script's coverage summary. Counting changes nothing in the encoding.
stats = collections.Counter()

# ---------------------------------------------------------------------------------------------
# Shared helpers: level, source cursor, error report
# ---------------------------------------------------------------------------------------------

compressLevel = 6

sourceData = b''
sourceSize = 0
sourcePos = 0

# Messages go to stderr unchanged; they are also collected so that a caller can look at them.
reportedMessages = []
quietReports = False


def ReportCompressError(message):
    reportedMessages.append(message)
    if not quietReports:
        sys.stderr.write(message)
        sys.stderr.flush()


def ReadSource(destination, offset, request):
    """Copies up to `request` bytes of the source to destination[offset:]; returns the count."""
    global sourcePos
    if sourcePos >= sourceSize:
        return 0
    n = min(sourceSize - sourcePos, request)
    destination[offset:offset + n] = sourceData[sourcePos:sourcePos + n]
    sourcePos = (sourcePos + n) & M32
    return n


# ---------------------------------------------------------------------------------------------
# Bit writer
# ---------------------------------------------------------------------------------------------

targetBuffer = None        # the bytearray that holds the target
targetBase = 0             # index in targetBuffer of the writer's first byte
targetCapacity = 0
writePosition = 0
bitAccumulator = 0
pendingBitCount = 0


def InitBitWriter(buffer, base, capacity):
    global targetBuffer, targetBase, targetCapacity, writePosition, bitAccumulator
    global pendingBitCount
    targetBuffer = buffer
    targetBase = base
    targetCapacity = capacity & M32
    writePosition = 0
    bitAccumulator = 0
    pendingBitCount = 0


def OutputFull():
    global writePosition
    stats['output full'] += 1
    ReportCompressError("output buffer too small for in-memory compression")
    writePosition = 0


def _write_byte(value):
    global writePosition
    targetBuffer[targetBase + writePosition] = value & 0xFF
    writePosition = (writePosition + 1) & M32


def PutBits(value, length):
    global bitAccumulator, pendingBitCount
    bitAccumulator = (bitAccumulator | (value << pendingBitCount)) & M32
    pendingBitCount += length
    if pendingBitCount <= 16:
        return
    if writePosition >= ((targetCapacity - 1) & M32):
        OutputFull()
    _write_byte(bitAccumulator)
    _write_byte(bitAccumulator >> 8)
    pendingBitCount -= 16
    bitAccumulator = (value >> (length - pendingBitCount)) & M32


def ReverseBits(code, length):
    result = 0
    for _ in range(length):
        result = (result << 1) | (code & 1)
        code >>= 1
    return result


def AlignToByte():
    global bitAccumulator, pendingBitCount
    if pendingBitCount > 8:
        if writePosition >= ((targetCapacity - 1) & M32):
            OutputFull()
        _write_byte(bitAccumulator)
        _write_byte(bitAccumulator >> 8)
    elif pendingBitCount >= 1:
        if writePosition >= targetCapacity:
            OutputFull()
        _write_byte(bitAccumulator)
    bitAccumulator = 0
    pendingBitCount = 0


def CopyStoredBlock(data, offset, length):
    global writePosition
    AlignToByte()
    if writePosition >= ((targetCapacity - 1) & M32):
        OutputFull()
    _write_byte(length)
    _write_byte(length >> 8)
    complement = (~length) & 0xFFFF
    if writePosition >= ((targetCapacity - 1) & M32):
        OutputFull()
    _write_byte(complement)
    _write_byte(complement >> 8)
    if writePosition + length > targetCapacity:
        ReportCompressError("output buffer too small for in-memory compression")
        return
    start = targetBase + writePosition
    targetBuffer[start:start + length] = data[offset:offset + length]
    writePosition = (writePosition + length) & M32


# ---------------------------------------------------------------------------------------------
# Huffman trees
# ---------------------------------------------------------------------------------------------

class TreeNodes:
    """A node array: countOrCode and parentOrLength, 16 bits each, in two parallel lists."""

    def __init__(self, slots):
        self.code = [0] * slots     # countOrCode
        self.length = [0] * slots   # parentOrLength


literalTree = TreeNodes(2 * 286 + 1)
distanceTree = TreeNodes(2 * 30 + 1)
codeLengthTree = TreeNodes(2 * 19 + 1)
fixedLiteralTree = TreeNodes(288)
fixedDistanceTree = TreeNodes(30)

lengthExtraBits = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
distanceExtraBits = [0, 0, 0, 0] + [b for b in range(1, 14) for _ in range(2)]
codeLengthExtraBits = [0] * 16 + [2, 3, 7]
codeLengthOrder = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]

lengthCodeOf = [0] * 256
lengthBase = [0] * 29
distanceCodeOf = [0] * 512
distanceBase = [0] * 30


class TreeDescriptor:
    def __init__(self, dynamicTree, fixedTree, extraBitsTable, firstExtraSymbol, alphabetSize,
                 lengthLimit):
        self.dynamicTree = dynamicTree
        self.fixedTree = fixedTree
        self.extraBitsTable = extraBitsTable
        self.firstExtraSymbol = firstExtraSymbol
        self.alphabetSize = alphabetSize
        self.lengthLimit = lengthLimit
        self.largestCode = 0


literalDescriptor = TreeDescriptor(literalTree, fixedLiteralTree, lengthExtraBits, 257, 286, 15)
distanceDescriptor = TreeDescriptor(distanceTree, fixedDistanceTree, distanceExtraBits, 0, 30, 15)
codeLengthDescriptor = TreeDescriptor(codeLengthTree, None, codeLengthExtraBits, 0, 19, 7)

HEAP_SLOTS = 2 * 286 + 1   # 573
nodeHeap = [0] * HEAP_SLOTS
heapLength = 0
heapTop = 0
nodeDepth = [0] * HEAP_SLOTS
lengthCounts = [0] * 16

dynamicBits = 0
fixedBits = 0


def DistanceCode(d):
    """The distance-code rule, d = distance - 1."""
    return distanceCodeOf[d] if d < 256 else distanceCodeOf[256 + (d >> 7)]


def BuildStaticTables():
    # 1. length codes
    length = 0
    for c in range(28):
        lengthBase[c] = length
        for _ in range(1 << lengthExtraBits[c]):
            lengthCodeOf[length] = c
            length += 1
    assert length == 256
    lengthCodeOf[255] = 28
    # 2. lower half of the distance codes
    dist = 0
    for c in range(16):
        distanceBase[c] = dist
        for _ in range(1 << distanceExtraBits[c]):
            distanceCodeOf[dist] = c
            dist += 1
    assert dist == 256
    # 3. upper half
    dist >>= 7
    for c in range(16, 30):
        distanceBase[c] = dist << 7
        for _ in range(1 << (distanceExtraBits[c] - 7)):
            distanceCodeOf[256 + dist] = c
            dist += 1
    assert dist == 256
    # 4. fixed literal tree
    for i in range(16):
        lengthCounts[i] = 0
    for n in range(288):
        if n <= 143:
            bits = 8
        elif n <= 255:
            bits = 9
        elif n <= 279:
            bits = 7
        else:
            bits = 8
        fixedLiteralTree.length[n] = bits
        lengthCounts[bits] += 1
    GenerateCodes(fixedLiteralTree, 287)
    # 5. fixed distance tree
    for n in range(30):
        fixedDistanceTree.length[n] = 5
        fixedDistanceTree.code[n] = ReverseBits(n, 5)


def _smaller(tree, m, n):
    fm = tree.code[m]
    fn = tree.code[n]
    return fm < fn or (fm == fn and nodeDepth[m] <= nodeDepth[n])


def SiftDown(tree, k):
    v = nodeHeap[k]
    j = k << 1
    while j <= heapLength:
        if j < heapLength and _smaller(tree, nodeHeap[j + 1], nodeHeap[j]):
            j += 1
        if _smaller(tree, v, nodeHeap[j]):
            break
        nodeHeap[k] = nodeHeap[j]
        k = j
        j <<= 1
    nodeHeap[k] = v


def BuildTree(desc):
    global heapLength, heapTop, dynamicBits, fixedBits
    tree = desc.dynamicTree
    # 1.
    nextNode = desc.alphabetSize
    largest = -1
    heapLength = 0
    heapTop = HEAP_SLOTS
    # 2.
    for s in range(desc.alphabetSize):
        if tree.code[s] != 0:
            heapLength += 1
            nodeHeap[heapLength] = s
            largest = s
            nodeDepth[s] = 0
        else:
            tree.length[s] = 0
    # 3. force at least two codes
    while heapLength < 2:
        if largest < 2:
            largest += 1
            s = largest
        else:
            s = 0
        heapLength += 1
        nodeHeap[heapLength] = s
        tree.code[s] = 1
        nodeDepth[s] = 0
        stats['forced symbol, alphabet %d' % desc.alphabetSize] += 1
        dynamicBits = (dynamicBits - 1) & M32
        if desc.fixedTree is not None:
            fixedBits = (fixedBits - desc.fixedTree.length[s]) & M32
    # 4.
    desc.largestCode = largest
    # 5.
    for k in range(heapLength // 2, 0, -1):
        SiftDown(tree, k)
    # 6.
    while heapLength >= 2:
        a = nodeHeap[1]
        nodeHeap[1] = nodeHeap[heapLength]
        heapLength -= 1
        SiftDown(tree, 1)
        b = nodeHeap[1]
        heapTop -= 1
        nodeHeap[heapTop] = a
        heapTop -= 1
        nodeHeap[heapTop] = b
        tree.code[nextNode] = (tree.code[a] + tree.code[b]) & 0xFFFF
        nodeDepth[nextNode] = (max(nodeDepth[a], nodeDepth[b]) + 1) & 0xFF
        tree.length[a] = nextNode
        tree.length[b] = nextNode
        nodeHeap[1] = nextNode
        nextNode += 1
        SiftDown(tree, 1)
    # 7.
    heapTop -= 1
    nodeHeap[heapTop] = nodeHeap[1]
    # 8. 9.
    ComputeCodeLengths(desc)
    GenerateCodes(tree, largest)


def ComputeCodeLengths(desc):
    global dynamicBits, fixedBits
    tree = desc.dynamicTree
    limit = desc.lengthLimit
    largestCode = desc.largestCode
    first = desc.firstExtraSymbol
    extra = desc.extraBitsTable
    fixed = desc.fixedTree
    # 1.
    for i in range(16):
        lengthCounts[i] = 0
    overflow = 0
    tree.length[nodeHeap[heapTop]] = 0
    # 2.
    for h in range(heapTop + 1, HEAP_SLOTS):
        n = nodeHeap[h]
        bits = tree.length[tree.length[n]] + 1
        if bits > limit:
            bits = limit
            overflow += 1
        tree.length[n] = bits
        if n > largestCode:
            continue
        lengthCounts[bits] += 1
        x = extra[n - first] if n >= first else 0
        f = tree.code[n]
        dynamicBits = (dynamicBits + f * (bits + x)) & M32
        if fixed is not None:
            fixedBits = (fixedBits + f * (fixed.length[n] + x)) & M32
    # 3.
    if overflow == 0:
        return
    # 4. repair the counts
    stats['length limit repair, alphabet %d' % desc.alphabetSize] += 1
    while True:
        bits = limit - 1
        while lengthCounts[bits] == 0:
            bits -= 1
        lengthCounts[bits] = (lengthCounts[bits] - 1) & 0xFFFF
        lengthCounts[bits + 1] = (lengthCounts[bits + 1] + 2) & 0xFFFF
        lengthCounts[limit] = (lengthCounts[limit] - 1) & 0xFFFF
        overflow -= 2
        if overflow <= 0:
            break
    # 5. reassign the lengths, rarest leaves first
    h = HEAP_SLOTS
    for bits in range(limit, 0, -1):
        n = lengthCounts[bits]
        while n != 0:
            h -= 1
            m = nodeHeap[h]
            if m > largestCode:
                continue
            if tree.length[m] != bits:
                dynamicBits = (dynamicBits + (bits - tree.length[m]) * tree.code[m]) & M32
                tree.length[m] = bits
            n -= 1


def GenerateCodes(tree, largest):
    nextCode = [0] * 16
    code = 0
    for bits in range(1, 16):
        code = ((code + lengthCounts[bits - 1]) << 1) & 0xFFFF
        nextCode[bits] = code
    for n in range(largest + 1):
        length = tree.length[n]
        if length == 0:
            continue
        tree.code[n] = ReverseBits(nextCode[length], length)
        nextCode[length] = (nextCode[length] + 1) & 0xFFFF


# ---------------------------------------------------------------------------------------------
# Block emission
# ---------------------------------------------------------------------------------------------

literalBuffer = bytearray(32768)
distanceBuffer = [0] * 32768
flagBuffer = bytearray(4096)
symbolCount = 0
matchCount = 0
flagByteCount = 0
pendingFlags = 0
nextFlagMask = 0

compressedBytes = 0
compressedBitRemainder = 0


def InitTrees():
    global compressedBytes, compressedBitRemainder
    compressedBytes = 0
    compressedBitRemainder = 0
    if fixedDistanceTree.length[0] != 0:
        return
    BuildStaticTables()
    StartBlock()


def StartBlock():
    global fixedBits, dynamicBits, flagByteCount, matchCount, symbolCount, pendingFlags
    global nextFlagMask
    for n in range(286):
        literalTree.code[n] = 0
    for n in range(30):
        distanceTree.code[n] = 0
    for n in range(19):
        codeLengthTree.code[n] = 0
    literalTree.code[256] = 1
    fixedBits = 0
    dynamicBits = 0
    flagByteCount = 0
    matchCount = 0
    symbolCount = 0
    pendingFlags = 0
    nextFlagMask = 1


def TallySymbol(distance, lengthOrLiteral):
    global symbolCount, matchCount, pendingFlags, nextFlagMask, flagByteCount
    literalBuffer[symbolCount] = lengthOrLiteral & 0xFF
    symbolCount = (symbolCount + 1) & M32
    if distance == 0:
        literalTree.code[lengthOrLiteral] = (literalTree.code[lengthOrLiteral] + 1) & 0xFFFF
    else:
        d = (distance - 1) & M32
        s = 257 + lengthCodeOf[lengthOrLiteral]
        literalTree.code[s] = (literalTree.code[s] + 1) & 0xFFFF
        dc = DistanceCode(d)
        distanceTree.code[dc] = (distanceTree.code[dc] + 1) & 0xFFFF
        distanceBuffer[matchCount] = d & 0xFFFF
        matchCount = (matchCount + 1) & M32
        pendingFlags |= nextFlagMask
    nextFlagMask = (nextFlagMask << 1) & 0xFF
    if symbolCount % 8 == 0:
        flagBuffer[flagByteCount] = pendingFlags
        flagByteCount += 1
        pendingFlags = 0
        nextFlagMask = 1
    if compressLevel > 2 and (symbolCount & 0xFFF) == 0:
        estimate = (symbolCount * 8) & M32
        for c in range(30):
            estimate = (estimate + distanceTree.code[c] * (5 + distanceExtraBits[c])) & M32
        estimate >>= 3
        inputLength = (scanPos - blockStart) & M32
        if matchCount < symbolCount // 2 and estimate < inputLength // 2:
            stats['block ended early'] += 1
            return 1
    if symbolCount == 32767 or matchCount == 32768:
        stats['block ended at the symbol limit'] += 1
        return 1
    return 0


def FlushBlock(data, offset, storedLength, isLast):
    """data is the byte buffer holding the block's input at `offset`, or None."""
    global compressedBytes, compressedBitRemainder
    storedLength &= M32
    flagBuffer[flagByteCount] = pendingFlags
    BuildTree(literalDescriptor)
    BuildTree(distanceDescriptor)
    lastIndex = BuildCodeLengthTree()
    dynamicBytes = ((dynamicBits + 3 + 7) & M32) >> 3
    fixedBytes = ((fixedBits + 3 + 7) & M32) >> 3
    bestBytes = fixedBytes if fixedBytes <= dynamicBytes else dynamicBytes
    if data is None:
        stats['block without data'] += 1
    if isLast and symbolCount == 0 and (compressedBytes or compressedBitRemainder):
        stats['empty last block after others'] += 1
    if storedLength + 4 <= bestBytes and data is not None:
        stats['stored block'] += 1
        PutBits(isLast, 3)
        compressedBytes = (compressedBytes + storedLength
                           + ((compressedBitRemainder + 3 + 7) >> 3) + 4) & M32
        compressedBitRemainder = 0
        CopyStoredBlock(data, offset, storedLength)
    elif fixedBytes == bestBytes:
        stats['fixed block'] += 1
        PutBits(2 + isLast, 3)
        EmitBlockSymbols(fixedLiteralTree, fixedDistanceTree)
        compressedBitRemainder = (compressedBitRemainder + fixedBits + 3) & M32
        compressedBytes = (compressedBytes + (compressedBitRemainder >> 3)) & M32
        compressedBitRemainder &= 7
    else:
        stats['dynamic block'] += 1
        PutBits(4 + isLast, 3)
        SendTreeDescription(literalDescriptor.largestCode + 1,
                            distanceDescriptor.largestCode + 1, lastIndex + 1)
        EmitBlockSymbols(literalTree, distanceTree)
        compressedBitRemainder = (compressedBitRemainder + dynamicBits + 3) & M32
        compressedBytes = (compressedBytes + (compressedBitRemainder >> 3)) & M32
        compressedBitRemainder &= 7
    StartBlock()
    if isLast:
        AlignToByte()
        compressedBitRemainder = (compressedBitRemainder + 7) & M32
    return (compressedBytes + (compressedBitRemainder >> 3)) & M32


def BuildCodeLengthTree():
    global dynamicBits
    CountCodeLengthRuns(literalTree, literalDescriptor.largestCode)
    CountCodeLengthRuns(distanceTree, distanceDescriptor.largestCode)
    BuildTree(codeLengthDescriptor)
    lastIndex = 18
    while lastIndex >= 3:
        if codeLengthTree.length[codeLengthOrder[lastIndex]] != 0:
            break
        lastIndex -= 1
    dynamicBits = (dynamicBits + 3 * (lastIndex + 1) + 5 + 5 + 4) & M32
    return lastIndex


def _walk_runs(tree, largestCode, on_run):
    prevLen = -1
    nextLen = tree.length[0]
    count = 0
    maxRun, minRun = 7, 4
    if nextLen == 0:
        maxRun, minRun = 138, 3
    for n in range(largestCode + 1):
        curLen = nextLen
        nextLen = tree.length[n + 1]
        count += 1
        if count < maxRun and curLen == nextLen:
            continue
        on_run(curLen, count, prevLen, minRun)
        count = 0
        prevLen = curLen
        if nextLen == 0:
            maxRun, minRun = 138, 3
        elif curLen == nextLen:
            maxRun, minRun = 6, 3
        else:
            maxRun, minRun = 7, 4


def CountCodeLengthRuns(tree, largestCode):
    tree.length[largestCode + 1] = 0xFFFF
    freq = codeLengthTree.code

    def count_run(curLen, count, prevLen, minRun):
        if count < minRun:
            freq[curLen] = (freq[curLen] + count) & 0xFFFF
        elif curLen != 0:
            if curLen != prevLen:
                freq[curLen] = (freq[curLen] + 1) & 0xFFFF
            freq[16] = (freq[16] + 1) & 0xFFFF
        elif count <= 10:
            freq[17] = (freq[17] + 1) & 0xFFFF
        else:
            freq[18] = (freq[18] + 1) & 0xFFFF

    _walk_runs(tree, largestCode, count_run)


def _send(tree, s):
    PutBits(tree.code[s], tree.length[s])


def SendCodeLengths(tree, largestCode):
    def send_run(curLen, count, prevLen, minRun):
        if count < minRun:
            for _ in range(count):
                _send(codeLengthTree, curLen)
        elif curLen != 0:
            if curLen != prevLen:
                _send(codeLengthTree, curLen)
                count -= 1
            _send(codeLengthTree, 16)
            PutBits(count - 3, 2)
        elif count <= 10:
            _send(codeLengthTree, 17)
            PutBits(count - 3, 3)
        else:
            _send(codeLengthTree, 18)
            PutBits(count - 11, 7)

    _walk_runs(tree, largestCode, send_run)


def SendTreeDescription(literalCodes, distanceCodes, codeLengthCodes):
    PutBits(literalCodes - 257, 5)
    PutBits(distanceCodes - 1, 5)
    PutBits(codeLengthCodes - 4, 4)
    for i in range(codeLengthCodes):
        PutBits(codeLengthTree.length[codeLengthOrder[i]], 3)
    SendCodeLengths(literalTree, literalCodes - 1)
    SendCodeLengths(distanceTree, distanceCodes - 1)


def EmitBlockSymbols(litTree, distTree):
    flagByte = 0
    flagIndex = 0
    distIndex = 0
    for k in range(symbolCount):
        if k % 8 == 0:
            flagByte = flagBuffer[flagIndex]
            flagIndex += 1
        v = literalBuffer[k]
        if flagByte & 1 == 0:
            _send(litTree, v)
        else:
            c = lengthCodeOf[v]
            _send(litTree, 257 + c)
            if lengthExtraBits[c] != 0:
                PutBits(v - lengthBase[c], lengthExtraBits[c])
            d = distanceBuffer[distIndex]
            distIndex += 1
            dc = DistanceCode(d)
            _send(distTree, dc)
            if distanceExtraBits[dc] != 0:
                PutBits(d - distanceBase[dc], distanceExtraBits[dc])
        flagByte >>= 1
    _send(litTree, 256)


# ---------------------------------------------------------------------------------------------
# Match finder and parsing loops
# ---------------------------------------------------------------------------------------------

WINDOW_SIZE = 65536
MAX_DISTANCE = 32506          # 32,768 - 262
SLIDE_AT = 65274              # 32,768 + 32,506
MIN_LOOKAHEAD = 262

windowBuffer = bytearray(WINDOW_SIZE)
hashHeads = [0] * 32768
chainLinks = [0] * 32768
runningHash = 0
scanPos = 0
lookahead = 0
blockStart = 0
matchPos = 0
heldLength = 0
inputEnded = False
chainCutLength = 0
lazyLimit = 0
stopLength = 0
chainLimit = 0


def InitMatcher(level):
    global chainCutLength, lazyLimit, stopLength, chainLimit, scanPos, blockStart, lookahead
    global inputEnded, runningHash
    for i in range(32768):
        hashHeads[i] = 0
    chainCutLength, lazyLimit, stopLength, chainLimit = 8, 16, 128, 128
    scanPos = 0
    blockStart = 0
    lookahead = ReadSource(windowBuffer, 0, 65536)
    if lookahead == 0:
        inputEnded = True
        return
    inputEnded = False
    if lookahead < MIN_LOOKAHEAD:
        RefillWindow()
    runningHash = 0
    for p in (0, 1):
        runningHash = ((runningHash << 5) ^ windowBuffer[p]) & 0x7FFF


def InsertPosition():
    global runningHash
    p = scanPos
    runningHash = ((runningHash << 5) ^ windowBuffer[p + 2]) & 0x7FFF
    candidate = hashHeads[runningHash]
    chainLinks[p & 0x7FFF] = candidate
    hashHeads[runningHash] = p & 0xFFFF
    return candidate


def _match_length(w, c, s):
    """The first offset from 3 on at which the bytes at c and s differ, at most 258."""
    if w[c + 3:c + 258] == w[s + 3:s + 258]:
        return 258
    lo, hi = 3, 258      # bytes [3, lo) are equal; a difference lies in [lo, hi)
    while hi - lo > 8:
        mid = (lo + hi) >> 1
        if w[c + lo:c + mid] == w[s + lo:s + mid]:
            lo = mid
        else:
            hi = mid
    while w[c + lo] == w[s + lo]:
        lo += 1
    return lo


def FindLongestMatch(candidate):
    global matchPos
    w = windowBuffer
    s = scanPos
    best = heldLength
    limit = s - MAX_DISTANCE if s > MAX_DISTANCE else 0
    chainLeft = chainLimit >> 2 if heldLength >= chainCutLength else chainLimit
    c = candidate
    while True:
        if (w[c + best] == w[s + best] and w[c + best - 1] == w[s + best - 1]
                and w[c] == w[s] and w[c + 1] == w[s + 1]):
            length = _match_length(w, c, s)
            if length > best:
                matchPos = c
                best = length
                if length >= stopLength:
                    return best
        c = chainLinks[c & 0x7FFF]
        if c <= limit:
            return best
        chainLeft -= 1
        if chainLeft == 0:
            return best


def SlideWindow():
    global matchPos, scanPos, blockStart
    stats['window slide'] += 1
    if matchPos < 32768:
        stats['matchPos below 0 after a slide'] += 1
    windowBuffer[0:32768] = windowBuffer[32768:65536]
    matchPos = (matchPos - 32768) & M32
    scanPos = (scanPos - 32768) & M32
    blockStart = blockStart - 32768          # signed 32-bit; never comes near the bounds
    for i in range(32768):
        v = hashHeads[i]
        hashHeads[i] = v - 32768 if v >= 32768 else 0
    for i in range(32768):
        v = chainLinks[i]
        chainLinks[i] = v - 32768 if v >= 32768 else 0


def RefillWindow():
    global lookahead, inputEnded
    while True:
        free = WINDOW_SIZE - lookahead - scanPos
        if scanPos >= SLIDE_AT:
            SlideWindow()
            free += 32768
        if inputEnded:
            return
        n = ReadSource(windowBuffer, scanPos + lookahead, free)
        if n == 0:
            inputEnded = True
        else:
            lookahead += n
        if not (lookahead < MIN_LOOKAHEAD and not inputEnded):
            return


def _flush(isLast):
    if blockStart >= 0:
        return FlushBlock(windowBuffer, blockStart, scanPos - blockStart, isLast)
    return FlushBlock(None, 0, scanPos - blockStart, isLast)


def DeflateAll():
    global heldLength, scanPos, lookahead, blockStart, stopLength
    currentLength = 2
    literalPending = False
    heldMatchPos = 0
    while lookahead != 0:
        # 1.
        if lookahead >= 3:
            candidate = InsertPosition()
        else:
            candidate = 0
        # 2.
        heldLength = currentLength
        heldMatchPos = matchPos
        currentLength = 2
        # 3.
        if candidate != 0 and heldLength < lazyLimit and scanPos - candidate <= MAX_DISTANCE:
            if stopLength > lookahead:
                stats['stopLength lowered'] += 1
                stopLength = lookahead
            currentLength = FindLongestMatch(candidate)
            if currentLength > lookahead:
                currentLength = lookahead
            if currentLength == 3 and ((scanPos - matchPos) & M32) > 4096:
                stats['3-byte match too far'] += 1
                currentLength = 2
        # 4.
        if heldLength >= 3 and currentLength <= heldLength:
            lastInsertable = scanPos + lookahead - 3
            distance = (scanPos - 1 - heldMatchPos) & M32
            if distance == MAX_DISTANCE:
                stats['match at the greatest distance'] += 1
            flush = TallySymbol(distance, heldLength - 3)
            lookahead -= heldLength - 1
            for _ in range(heldLength - 2):
                scanPos += 1
                if scanPos <= lastInsertable:
                    InsertPosition()
            scanPos += 1
            literalPending = False
            currentLength = 2
            if flush:
                _flush(0)
                blockStart = scanPos
        elif literalPending:
            # 5.
            flush = TallySymbol(0, windowBuffer[scanPos - 1])
            if flush:
                _flush(0)
                blockStart = scanPos
            scanPos += 1
            lookahead -= 1
        else:
            # 6.
            literalPending = True
            scanPos += 1
            lookahead -= 1
        # 7.
        if lookahead < MIN_LOOKAHEAD:
            RefillWindow()
    if literalPending:
        TallySymbol(0, windowBuffer[scanPos - 1])
    return _flush(1)


# ---------------------------------------------------------------------------------------------
# In-memory zlib stream
# ---------------------------------------------------------------------------------------------

def Adler32(running, data, length):
    if data is None:
        return 1
    a = running & 0xFFFF
    b = (running >> 16) & 0xFFFF
    pos = 0
    while length > 0:
        chunk = min(length, 5552)
        for byte in data[pos:pos + chunk]:
            a += byte
            b += a
        a %= 65521
        b %= 65521
        pos += chunk
        length -= chunk
    return ((b << 16) | a) & M32


def CompressToZlib(target, targetSize, source, size):
    """target: a bytearray of at least targetSize bytes; source holds size bytes. Returns the
    signed 32-bit result: the stream length c + 6, or targetSize + 1 when targetSize is 6 or
    less (then nothing is written)."""
    global sourceData, sourceSize, sourcePos
    if targetSize <= 6:
        ReportCompressError("target buffer too small")
        return targetSize + 1
    sourceData = source
    sourceSize = size
    sourcePos = 0
    InitBitWriter(target, 2, targetSize - 2)
    InitTrees()
    InitMatcher(compressLevel)
    c = DeflateAll()
    checksum = Adler32(Adler32(0, None, 0), source, size)
    target[0] = 0x78
    target[1] = 0x9C
    # trailer bytes that would fall at or beyond targetSize are not written
    for i, shift in enumerate((24, 16, 8, 0)):
        if 2 + c + i < targetSize:
            target[2 + c + i] = (checksum >> shift) & 0xFF
    return c + 6


def compress(data):
    """The zlib stream for data, with a target of len(data) * 2 + 1024 zero bytes."""
    data = bytes(data)
    size = len(data) * 2 + 1024
    target = bytearray(size)
    result = CompressToZlib(target, size, data, len(data))
    return bytes(target[:min(result, size)])


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: deflate_model.py IN [OUT]\n")
        return 2
    with open(argv[1], 'rb') as f:
        data = f.read()
    out = compress(data)
    if len(argv) > 2:
        with open(argv[2], 'wb') as f:
            f.write(out)
    else:
        sys.stdout.buffer.write(out)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
