#!/usr/bin/env python3
"""make_seeds.py - writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

The seeds are small programs in each target's input format, written out here so that
they can be read and changed; run it from anywhere and commit what it writes. New
findings do not go here but, minimized, into fuzz/regressions/<target>/.

interface: one operation byte (taken modulo 31), then its arguments. A number is a
selector byte and then 1 byte (int8), 1 byte (an index into the fuzzer's table of
extremes), 2 bytes (int16) or 4 bytes (int32), little-endian, for selectors 0 to 3. A
text is a length byte (224 and above: (L - 223) * 256) and that many bytes.

encoder: a mode byte, a 16-bit number, a stretch byte, then the payload.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The fuzzer's table of extremes, in its order.
SPECIAL = [0, 1, -1, 2, 12, 72, 73, 79, 80, 81, 255, 256, 360, 361, 14, 15, 594, 840, -50,
           100000, 2**31 - 1, 2**31 - 2, -2**31, -2**31 + 1]


def N(v):
    if v in SPECIAL:
        return bytes([1, SPECIAL.index(v)])
    if -128 <= v < 128:
        return bytes([0, v & 0xFF])
    if -32768 <= v < 32768:
        return bytes([2]) + struct.pack('<h', v)
    return bytes([3]) + struct.pack('<i', v)


def T(s):
    assert len(s) < 224
    return bytes([len(s)]) + s


def op(code, *args):
    return bytes([code]) + b''.join(args)


def path(code, *v):
    v = list(v) + [0] * (6 - len(v))
    return op(code, *[N(x) for x in v])


NEWOBJ = lambda kind: op(0, bytes([1]), bytes([kind + 1]))  # small kinds -1 to 10
START, END, NEWLINE = op(1), op(2), op(5)
SETFONT = lambda number, size: op(3, N(number), N(size))
ANGLE = lambda degrees: op(4, N(degrees))
TEXT = lambda s: op(6, T(s))
TEXTNULL = lambda n: op(7, bytes([0]), struct.pack('<I', n)) if n else op(7, bytes([1]))
BOX = lambda x, y, s: op(8, N(x), N(y), T(s))
BOXNULL = op(9)
COLOR = lambda i: op(10, bytes([1]), bytes([i + 2]))  # small indexes -2 to 15
RGB = lambda r, g, b: op(11, N(r), N(g), N(b))
STROKE = lambda r, g, b: op(12, N(r), N(g), N(b))
MOVE = lambda x, y: path(13, x, y)
LINE = lambda x, y: path(14, x, y)
LINEEND = path(15)
RECT = lambda *v: path(16, *v)
CIRCLE = lambda *v: path(17, *v)
CURVE = lambda *v: path(18, *v)
WIDTH = lambda w: path(19, w)
APPEND = lambda s: op(20, T(s))
APPENDNULL = op(21)
COMPRESS = lambda flag: op(22, N(flag))
WRITE = op(23)
FIND = lambda kind, index: op(24, bytes([kind + 1]), bytes([index]))
REJECT = lambda handle, function: op(25, bytes([handle]), bytes([function]))
RENEW = op(26)
FAILALLOC = lambda k: op(27, bytes([k - 1]))
FAILWRITE = lambda k: op(28, bytes([k - 1]))
MANY = lambda n, byte: op(29, bytes([n]), byte)  # n * 16 + 1 copies of the byte
NOISY = lambda n, seed: op(30, bytes([n]), bytes([seed]))  # n * 8 + 1 bytes that do not compress

def Noise(seed, length, values):
    rng = random.Random(seed)
    values = list(values)
    return bytes(rng.choice(values) for _ in range(length))


# Text that does not compress: the writer falls back to a plain block for it.
NOISE_TEXT = Noise(3, 200, range(1, 256))
MAX, MIN = 2**31 - 1, -2**31
INTERFACE = {
    'hello': START + TEXT(b'Hello') + END + WRITE,
    'plain_escapes': COMPRESS(0) + START + SETFONT(1, 10) + TEXT(b'a\tb(c)\\d\0e') + NEWLINE +
    TEXT(b'x' * 85) + ANGLE(30) + BOX(100, 200, b'Boxed (text)') + CIRCLE(100, 100, 50) + END +
    WRITE,
    'paths_extremes': START + COLOR(4) + COLOR(4) + COLOR(15) + RGB(255, 128, 0) +
    STROKE(300, -5, 0) + MOVE(MAX, MIN) + LINE(100, 100) + LINEEND + RECT(MAX, MAX, MAX, MAX) +
    CIRCLE(MAX, MIN, MAX) + CURVE(1, 2, 3, 4, 5, 6) + WIDTH(-1) + TEXT(b'refused') + NEWLINE +
    BOX(0, 0, b'after path') + TEXT(b'again') + END + WRITE + COMPRESS(0) + WRITE,
    'odd_objects': NEWOBJ(-1) + NEWOBJ(10) + START + TEXT(b'x') + NEWOBJ(4) + NEWOBJ(0) + START +
    NEWOBJ(4) + FIND(8, 0) + FIND(5, 7) + FIND(4, 200) + WRITE + COMPRESS(0) + WRITE,
    'allocation_failures': START + FAILALLOC(1) + TEXT(b'header fails') + TEXT(b'ok') +
    FAILALLOC(2) + TEXT(b'y' * 150) + FAILALLOC(1) + START + FAILALLOC(2) + START + FAILALLOC(3) +
    BOX(5, 5, b'box') + FAILALLOC(1) + CIRCLE(1, 2, 3) + FAILALLOC(1) + WRITE + WRITE +
    FAILALLOC(3) + RENEW + TEXT(b'no page') + START + TEXT(b'fresh') + WRITE,
    'rejected_handles': START + b''.join(
        REJECT(h, f) for h in range(5) for f in (0, 1, 2, 4, 9, 10, 18, 23)) +
    TEXT(b'still mine') + WRITE,
    'write_failures': START + TEXT(b'abc') + FAILWRITE(1) + WRITE + FAILWRITE(5) + WRITE +
    FAILWRITE(40) + WRITE + WRITE + COMPRESS(0) + FAILWRITE(3) + WRITE + WRITE,
    'null_texts_and_modes': TEXT(b'no page') + APPEND(b'no page') + START + TEXTNULL(5) +
    TEXTNULL(0) + APPENDNULL + BOXNULL + BOX(1, 1, b'') + COMPRESS(7) + MOVE(1, 1) + COMPRESS(0) +
    TEXT(b'path') + NEWLINE + END + END + START + COMPRESS(0) + WRITE,
    'long_lines_and_noise': START + MANY(200, b'(') + MANY(50, b'\t') + MANY(10, b'\0') + END +
    START + APPEND(NOISE_TEXT) +
    APPEND(b'\n') + WRITE + RENEW + START + MANY(255, b'q') + NOISY(255, 7) + WRITE,
}

with open(os.path.join(HERE, '..', 'src', 'flate', 'match_finder.cpp'), 'rb') as f:
    SOURCE_TEXT = f.read()[:1500]
NOISE = Noise(5, 2000, range(256))
ENCODER = {
    'empty': bytes([0, 0, 0, 0]),
    'one_byte_tiny_target': bytes([2, 6, 0, 0]) + b'A',
    'ten_equal_bytes': bytes([1, 0, 0, 0]) + b'a' * 10,
    'text_near_boundary': bytes([1, 3, 0, 0]) + SOURCE_TEXT,
    'text_stretched_window_slide': bytes([0, 0x34, 0x12, 0xC0 + 40]) + SOURCE_TEXT[:700],
    'random_stored_boundary': bytes([1, 1, 0, 0]) + NOISE,
    'random_stored_refused': bytes([1, 12, 0, 0]) + NOISE[:1000],
    'random_stretched': bytes([1, 5, 0, 0xC0 + 36]) + NOISE[:997],
    'ascending_stretched': bytes([3, 0xFF, 0x7F, 0xFF]) + bytes(range(256)),
    'run_longer_than_258': bytes([0, 77, 0, 0]) + b'z' * 1000,
}

for target, seeds in (('interface', INTERFACE), ('encoder', ENCODER)):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
