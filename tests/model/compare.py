#!/usr/bin/env python3
"""compare - checks the library's Flate encoder byte for byte against deflate_model.py.

It builds the project (cmake, build-model/), links a small driver against
build-model/libvelk_internal.a that calls velk::flate::CompressToZlib on a sequence of inputs in
one process, runs the Python model on the same sequence in one process, and compares the two
results and the whole target buffers (zero-filled, sourceSize * 2 + 1024 bytes unless a case
says otherwise). Every model stream is also inflated with zlib as an independent check.

For every mismatch it prints the first differing offset, tells whether the input also differs
when compressed alone in a fresh process, and (with --shrink, the default) shrinks it to a small
input that still shows the difference, which it writes to build-model/model-mismatches/.

  python3 tests/model/compare.py            # whole corpus, a few minutes with several cores
  python3 tests/model/compare.py --quick    # a small corpus, under a minute
"""

import argparse
import importlib
import multiprocessing
import os
import random
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
VECTORS = os.path.join(os.path.dirname(ROOT), 'shared', 'flate-vectors')
sys.path.insert(0, HERE)
import deflate_model  # noqa: E402

DRIVER_SOURCE = r'''
// Compresses each input of stdin with CompressToZlib, in order, in this one process.
// In: repeated { u32 sourceSize, u32 targetSize, source bytes }.
// Out: per input { i32 result, u32 targetSize, the whole target buffer }; on stderr, the
// encoder's messages of each input followed by one byte 0x01.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "flate/zlib_stream.h"

static bool ReadExactly(void *p, size_t n) { return std::fread(p, 1, n, stdin) == n; }

int main() {
  uint32_t header[2];
  while (ReadExactly(header, sizeof header)) {
    uint32_t sourceSize = header[0], targetSize = header[1];
    std::vector<uint8_t> source(sourceSize ? sourceSize : 1);
    if (sourceSize != 0 && !ReadExactly(source.data(), sourceSize)) return 2;
    uint8_t *target = static_cast<uint8_t *>(std::calloc(targetSize ? targetSize : 1, 1));
    if (target == nullptr) return 3;
    int32_t result = velk::flate::CompressToZlib(target, targetSize, source.data(), sourceSize);
    std::fputc(1, stderr);
    std::fflush(stderr);
    uint32_t out[2] = {static_cast<uint32_t>(result), targetSize};
    std::fwrite(out, 1, sizeof out, stdout);
    std::fwrite(target, 1, targetSize, stdout);
    std::fflush(stdout);
    std::free(target);
  }
  return 0;
}
'''


def default_target(n):
    return n * 2 + 1024


# ---------------------------------------------------------------------------------------------
# Building
# ---------------------------------------------------------------------------------------------

def build(build_dir, skip_cmake, source_dir=ROOT):
    if not skip_cmake:
        subprocess.run(['cmake', '-S', source_dir, '-B', build_dir], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(['cmake', '--build', build_dir, '-j8'], check=True,
                       stdout=subprocess.DEVNULL)
    library = os.path.join(build_dir, 'libvelk_internal.a')
    source = os.path.join(build_dir, 'model_driver.cpp')
    driver = os.path.join(build_dir, 'model_driver')
    with open(source, 'w') as f:
        f.write(DRIVER_SOURCE)
    subprocess.run([os.environ.get('CXX', 'c++'), '-O2', '-std=c++17',
                    '-I' + os.path.join(source_dir, 'src'),
                    '-I' + os.path.join(source_dir, 'include'),
                    source, library, '-o', driver], check=True)
    return driver


# ---------------------------------------------------------------------------------------------
# Corpus
# ---------------------------------------------------------------------------------------------

def _read_files(paths, limit):
    out = bytearray()
    for p in paths:
        if len(out) >= limit:
            break
        try:
            with open(p, 'rb') as f:
                out += f.read(limit - len(out))
        except OSError:
            pass
    return bytes(out)


def _walk(top, suffixes, limit_files=4000):
    found = []
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if suffixes is None or name.endswith(suffixes):
                p = os.path.join(dirpath, name)
                if os.path.isfile(p) and not os.path.islink(p):
                    found.append(p)
                    if len(found) >= limit_files:
                        return found
    return found


class Sources:
    """Deterministic raw material, built lazily."""

    def __init__(self):
        self._cache = {}

    def _get(self, key, make):
        if key not in self._cache:
            self._cache[key] = make()
        return self._cache[key]

    def c_source(self, n):
        data = self._get('c', lambda: _read_files(_walk('/usr/include', ('.h',)), 2_200_000))
        return _stretch(data, n)

    def binary(self, n):
        def make():
            files = sorted(p for p in _walk('/usr/bin', None, 3000)
                           if os.path.getsize(p) > 100_000)
            return _read_files(files[:40], 2_200_000)
        return _stretch(self._get('bin', make), n)

    def licences(self, n):
        data = self._get('lic', lambda: _read_files(
            _walk('/usr/share/common-licenses', None), 2_200_000))
        return _stretch(data, n)

    def words(self):
        def make():
            try:
                with open('/usr/share/dict/words', 'rb') as f:
                    w = [x.strip() for x in f if x.strip().isalpha()]
            except OSError:
                w = []
            if len(w) < 1000:
                r = random.Random(9)
                w = [bytes(r.choice(b'etaoinshrdlucmfwyp') for _ in range(r.randint(1, 9)))
                     for _ in range(20000)]
            return w
        return self._get('words', make)

    def english(self, n, seed=1):
        r = random.Random(seed)
        words = self.words()
        out = bytearray()
        line = bytearray()
        while len(out) < n:
            k = int(len(words) * (r.random() ** 4))  # skewed: common words often
            line += words[k]
            x = r.random()
            line += b'. ' if x < 0.07 else (b', ' if x < 0.15 else b' ')
            if len(line) > 68:
                out += line.rstrip() + b'\n'
                line = bytearray()
                if r.random() < 0.1:
                    out += b'\n'
        return bytes(out[:n])


def _stretch(data, n):
    if not data:
        data = b'\0'
    while len(data) < n:
        data += data
    return data[:n]


def rnd(n, seed):
    return random.Random(seed).randbytes(n)


def alphabet(n, letters, seed, weights=None):
    r = random.Random(seed)
    return bytes(r.choices(letters, weights=weights, k=n))


def geometric(n, seed, p=0.5, base=0):
    """Byte i (from base) with probability about p * (1 - p) ** i: a very skewed alphabet."""
    r = random.Random(seed)
    out = bytearray(n)
    for i in range(n):
        k = 0
        while r.random() > p and k < 255:
            k += 1
        out[i] = (base + k) & 0xFF
    return bytes(out)


def fibonacci_literals(seed, count=20, scale=1, spread=True):
    """Byte values with Fibonacci frequencies, spread so that repeats are rare."""
    r = random.Random(seed)
    fib = [1, 1]
    while len(fib) < count:
        fib.append(fib[-1] + fib[-2])
    symbols = []
    pool = list(range(256))
    r.shuffle(pool)
    for i, f in enumerate(fib):
        symbols += [pool[i]] * (f * scale)
    r.shuffle(symbols)
    return bytes(symbols)


def pdf_text(n, seed):
    r = random.Random(seed)
    out = bytearray()
    while len(out) < n:
        out += b'BT\n1 0 0 1 50 760 Tm\n/F1 12 Tf\n0 -12.0 TD\n'
        for _ in range(r.randint(1, 66)):
            words = [bytes(r.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(1, 9)))
                     for _ in range(r.randint(0, 12))]
            out += b'(' + b' '.join(words) + b') Tj\nT*\n'
        out += b'ET\n'
        if r.random() < 0.5:
            for _ in range(r.randint(1, 20)):
                out += b'\n%d %d m %d %d l S ' % (r.randint(0, 594), r.randint(0, 840),
                                                 r.randint(0, 594), r.randint(0, 840))
            out += b'\n%.3f %.3f %.3f rg ' % (r.random(), r.random(), r.random())
            out += b'\n%d %d %d %d re f ' % (r.randint(0, 594), r.randint(0, 840),
                                            r.randint(1, 200), r.randint(1, 200))
    return bytes(out[:n])


def copies(seed, distance_weights, length_weights, count, base_len=32768, gap=(0, 0)):
    """Random base bytes, then `count` copies of earlier bytes at chosen distances and lengths,
    with optional random literals between them: controls the distance and length codes."""
    r = random.Random(seed)
    out = bytearray(r.randbytes(base_len))
    dists, dw = zip(*distance_weights)
    lens, lw = zip(*length_weights)
    for _ in range(count):
        d = r.choices(dists, dw)[0]
        L = r.choices(lens, lw)[0]
        if callable(d):
            d = d(r)
        if callable(L):
            L = L(r)
        start = len(out) - d
        for i in range(L):
            out.append(out[start + i])
        g = r.randint(*gap)
        if g:
            out += r.randbytes(g)
    return bytes(out)


DISTANCE_BASES = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769]
LENGTH_BASES = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83,
                99, 115, 131, 163, 195, 227, 258, 259]


def _fib(count):
    fib = [1, 1]
    while len(fib) < count:
        fib.append(fib[-1] + fib[-2])
    return fib[:count]


def fib_codes(seed, distance_codes=0, length_codes=0, gap=3, base_len=33000):
    """Random base bytes, then copies of earlier bytes, each followed by `gap` fresh random
    bytes, whose distance codes (the far ones) and/or length codes (the short ones) have
    Fibonacci counts: the block's distance tree or literal/length tree is then deeper than 15
    and its code lengths must be repaired."""
    r = random.Random(seed)
    out = bytearray(r.randbytes(base_len))
    n = None
    if distance_codes:
        dcodes = [c + 30 - distance_codes for c, f in enumerate(_fib(distance_codes))
                  for _ in range(f)]
        r.shuffle(dcodes)
        n = len(dcodes)
    if length_codes:
        lcodes = [c for c, f in enumerate(reversed(_fib(length_codes))) for _ in range(f)]
        r.shuffle(lcodes)
        n = len(lcodes) if n is None else min(n, len(lcodes))
    for k in range(n):
        if distance_codes:
            c = dcodes[k]
            d = r.randint(DISTANCE_BASES[c], min(DISTANCE_BASES[c + 1] - 1, 32000))
        else:
            d = r.randint(300, 32000)
        if length_codes:
            c = lcodes[k]
            L = r.randint(max(4, LENGTH_BASES[c]), max(4, LENGTH_BASES[c + 1] - 1))
        else:
            L = r.randint(5, 8)
        start = len(out) - d
        for i in range(L):
            out.append(out[start + i])
        out += r.randbytes(gap)
    return bytes(out)


def deep_literals(seed, tail=15, flat=120, size=32700):
    """A block of literals only: `flat` byte values about equally often and a tail of byte
    values with Fibonacci counts (end-of-block is the first 1), ordered so that no 3 bytes
    repeat within 4,100 bytes: the literal/length tree is deeper than 15."""
    r = random.Random(seed)
    values = list(range(256))
    r.shuffle(values)
    counts = _fib(tail)[1:]
    rest = size - sum(counts)
    counts += [rest // flat] * flat
    pool = [values[i] for i, f in enumerate(counts) for _ in range(f)]
    r.shuffle(pool)
    out = bytearray()
    last3 = {}
    last4 = {}
    while pool:
        pick = len(pool) - 1
        if len(out) >= 3:
            for _ in range(100):
                k = r.randrange(len(pool))
                seen3 = last3.get((out[-2], out[-1], pool[k]))
                seen4 = last4.get((out[-3], out[-2], out[-1], pool[k]))
                if ((seen3 is None or len(out) - seen3 > 4100)
                        and (seen4 is None or len(out) - seen4 > 33000)):
                    pick = k
                    break
        pool[pick], pool[-1] = pool[-1], pool[pick]
        b = pool.pop()
        if len(out) >= 3:
            last3[(out[-2], out[-1], b)] = len(out)
            last4[(out[-3], out[-2], out[-1], b)] = len(out)
        out.append(b)
    return bytes(out)


def deep_distances(seed, tail=16, per_code=1100, literal_chance=0.7):
    """Random base bytes, then copies whose near distance codes 0..tail-1 have Fibonacci counts
    and whose far codes have `per_code` copies each; a far copy is only taken when its bytes do
    not occur nearer in a different code. A random byte follows a copy with the given chance.
    The distance tree is then deeper than 15."""
    r = random.Random(seed)
    out = bytearray(r.randbytes(33000))
    codes = [c for c, f in enumerate(_fib(tail)) for _ in range(f)]
    codes += [c for c in range(tail, 30) for _ in range(per_code)]
    r.shuffle(codes)
    for c in codes:
        for _ in range(20):
            d = r.randint(DISTANCE_BASES[c], min(DISTANCE_BASES[c + 1] - 1, 32000))
            L = r.randint(6, 10)
            start = len(out) - d
            chunk = bytes(out[start:start + L]) if L <= d else None
            if chunk is None:
                break
            nearest = len(out) - out.rfind(chunk, len(out) - 32500)
            if DISTANCE_BASES[c] <= nearest < DISTANCE_BASES[c + 1]:
                break
        for i in range(L):
            out.append(out[start + i])
        if r.random() < literal_chance:
            out.append(r.randrange(256))
    return bytes(out)


def real_files(quick):
    """Whole files of the machine, of several kinds, at most 2 MB each, chosen by a fixed rule."""
    groups = [
        ('header', _walk('/usr/include', ('.h', '.hpp', '.hxx')), 6 if quick else 40),
        ('text', _walk('/usr/share/vim', ('.txt',)) + _walk('/usr/share/common-licenses', None),
         3 if quick else 20),
        ('doc', [p for p in _walk('/usr/share/doc', None) if not p.endswith('.gz')],
         3 if quick else 20),
        ('gz', [p for p in _walk('/usr/share/doc', ('.gz',))], 2 if quick else 10),
        ('program', _walk('/usr/bin', None, 3000), 3 if quick else 20),
        ('shared library', _walk('/usr/lib/x86_64-linux-gnu', ('.so',), 3000), 2 if quick else 15),
        ('image', _walk('/usr/share', ('.png', '.jpg', '.gif', '.ico'), 3000), 1 if quick else 8),
        ('python', _walk('/usr/lib/python3', ('.py',), 3000), 2 if quick else 10),
    ]
    out = []
    for kind, paths, count in groups:
        paths = [p for p in paths if os.path.getsize(p) > 0]
        paths.sort(key=lambda p: (os.path.getsize(p), p))
        if not paths:
            continue
        step = max(1, len(paths) // count)
        for p in paths[::step][:count]:
            with open(p, 'rb') as f:
                out.append(('%s %s' % (kind, p), f.read(2_000_000), None))
    return out


def mixture(seed, src, n):
    """Segments of different kinds one after another: text, random, runs, copies, C source."""
    r = random.Random(seed)
    out = bytearray()
    while len(out) < n:
        k = r.randrange(7)
        m = r.choice([r.randint(1, 20), r.randint(1, 300), r.randint(1, 5000), r.randint(1, 40000)])
        if k == 0:
            out += src.english(m, r.randrange(1000))
        elif k == 1:
            out += r.randbytes(m)
        elif k == 2:
            out += bytes([r.randrange(256)]) * m
        elif k == 3 and out:
            d = r.randint(1, min(len(out), 33000))
            start = len(out) - d
            for i in range(min(m, 300)):
                out.append(out[start + i])
        elif k == 4:
            off = r.randrange(2_000_000)
            out += src.c_source(off + m)[off:]
        elif k == 5:
            out += alphabet(m, b'ab', r.randrange(1000))
        else:
            off = r.randrange(2_000_000)
            out += src.binary(off + m)[off:]
    return bytes(out[:n])


def run_then(prefix, run_len, tail):
    return prefix + bytes([prefix[-1] if prefix else 0x61]) * run_len + tail


def corpus(quick):
    """A list of sequences; each sequence is a list of (name, data, targetSize)."""
    src = Sources()
    seqs = []

    def seq(items):
        seqs.append([(n, d, default_target(len(d)) if t is None else t) for n, d, t in items])

    # --- the reference vectors, in one sequence
    vec = []
    if os.path.isdir(VECTORS):
        for name in sorted(os.listdir(VECTORS)):
            if name.endswith('.in'):
                with open(os.path.join(VECTORS, name), 'rb') as f:
                    vec.append(('vector ' + name[:-3], f.read(), None))
    if quick:
        vec = [v for v in vec if len(v[1]) <= 150000]
    seq(vec)

    # --- tiny inputs and small edge cases, one long sequence (state carried over)
    tiny = [('empty', b'', None)]
    for n in range(1, 12):
        tiny.append(('equal bytes %d' % n, b'a' * n, None))
    tiny += [('one byte 00', b'\0', None), ('one byte ff', b'\xff', None),
             ('abc', b'abc', None), ('ab', b'ab', None), ('abcabc', b'abcabc', None),
             ('abcab', b'abcab', None), ('abcdabcd', b'abcdabcd', None),
             ('hello page', b'BT\n1 0 0 1 50 760 Tm\n/F1 12 Tf\n0 -12.0 TD\n(Hello) Tj\nET\n', None),
             ('ascending 256', bytes(range(256)), None),
             ('descending 256', bytes(range(255, -1, -1)), None),
             ('ascending 256 twice', bytes(range(256)) * 2, None)]
    for n in (257, 258, 259, 260, 261, 262, 263, 264, 300, 515, 516, 517, 518):
        tiny.append(('run %d' % n, b'z' * n, None))
    for k in (1, 2):  # input ending 1 or 2 bytes after a match
        tiny.append(('ends %d after match' % k, b'0123456789' * 3 + b'#!'[:k], None))
        tiny.append(('ends %d after run' % k, b'x' * 40 + b'yz'[:k], None))
        tiny.append(('ends %d after text match' % k, src.english(3000, 5) + b'the'[:k], None))
    tiny.append(('match to the end', b'abcdefghij' * 10, None))
    tiny.append(('258 match to the end', b'Q' + b'abcdefghijklmnop' * 20, None))
    r = random.Random(3)
    for i in range(30 if quick else 120):
        n = r.choice([r.randint(0, 40), r.randint(0, 400), r.randint(0, 5000)])
        kind = r.randrange(6)
        if kind == 0:
            d = src.english(n, i)
        elif kind == 1:
            d = rnd(n, i)
        elif kind == 2:
            d = alphabet(n, b'ab', i)
        elif kind == 3:
            d = pdf_text(n, i)
        elif kind == 4:
            d = src.c_source(n + i * 7)[i * 7:]
        else:
            d = geometric(n, i)
        tiny.append(('small %d kind %d' % (i, kind), d, None))
    seq(tiny)

    # --- PDF contents streams, as the writer would send them page after page
    pages = [('pdf page %d' % i, pdf_text(random.Random(i).choice([56, 200, 900, 3000, 12000,
                                                                    70000]), i), None)
             for i in range(12 if quick else 40)]
    seq(pages)

    # --- sizes at the window boundaries, in several kinds
    boundary = [4095, 4096, 4097]
    boundary += list(range(32503, 32510))
    boundary += [32767, 32768, 32769]
    boundary += list(range(65271, 65278))
    boundary += [65535, 65536, 65537]
    if not quick:
        for k in (3, 4, 5, 6, 8, 16, 32):
            boundary += [k * 32768 - 1, k * 32768, k * 32768 + 1]
    kinds = [('english', lambda n: src.english(n, n)),
             ('c source', src.c_source),
             ('binary', src.binary),
             ('random', lambda n: rnd(n, n)),
             ('run', lambda n: b'r' * n),
             ('two letters', lambda n: alphabet(n, b'ab', n)),
             ('pdf text', lambda n: pdf_text(n, n)),
             ('licences', src.licences)]
    if quick:
        kinds = kinds[:6]
        boundary = [4096, 32506, 32507, 65274, 65275, 65536, 65537]
    for kname, make in kinds:
        items = [('%s %d' % (kname, n), make(n), None) for n in boundary]
        # split into sequences of moderate size
        while items:
            seq(items[:8])
            items = items[8:]

    # --- big inputs
    if not quick:
        big = [('english 2MB', src.english(2_000_000, 77), None),
               ('c source 2MB', src.c_source(2_000_000), None),
               ('binary 2MB', src.binary(2_000_000), None),
               ('random 2MB', rnd(2_000_000, 78), None),
               ('run 1.2MB', b'\0' * 1_200_000, None),
               ('licences 1.5MB', src.licences(1_500_000), None),
               ('pdf text 1.5MB', pdf_text(1_500_000, 79), None),
               ('two letters 1MB', alphabet(1_000_000, b'ab', 80), None),
               ('four letters 1MB', alphabet(1_000_000, b'acgt', 81), None),
               ('geometric 1MB', geometric(1_000_000, 82), None),
               ]
        for item in big:
            seq([item])

    # --- small alphabets and skewed frequencies
    skew = []
    for i, (letters, w) in enumerate([(b'ab', None), (b'ab', [9, 1]), (b'ab', [99, 1]),
                                      (b'abc', None), (b'abc', [8, 3, 1]), (b'abcd', None),
                                      (b'0123456789', None), (b'acgt', [5, 3, 2, 1]),
                                      (bytes(range(16)), None), (bytes(range(64)), None)]):
        n = 30000 if quick else 150000
        skew.append(('alphabet %r %s' % (letters[:8], w), alphabet(n, letters, 100 + i, w), None))
    for i, p in enumerate([0.5, 0.4, 0.3, 0.6, 0.7, 0.2]):
        skew.append(('geometric p=%.1f' % p, geometric(40000 if quick else 120000, 200 + i, p), None))
    for i in range(2 if quick else 8):
        skew.append(('fibonacci literals %d' % i, fibonacci_literals(300 + i, 21 + i % 3), None))
    seq(skew[:len(skew) // 2])
    seq(skew[len(skew) // 2:])

    # --- controlled distance and length codes, single-distance blocks, no-match blocks
    ctl = []
    for i in range(1 if quick else 4):
        ctl.append(('fibonacci distances %d' % i,
                    fib_codes(400 + i, distance_codes=17 + i % 3, gap=2 + i), None))
        ctl.append(('fibonacci lengths %d' % i,
                    fib_codes(500 + i, length_codes=14 + i, gap=1 + i), None))
        ctl.append(('fibonacci both %d' % i, fib_codes(550 + i, 17 + i % 2, 16 + i % 2), None))
        ctl.append(('deep literal tree %d' % i,
                    deep_literals(800 + i, tail=15 + i, flat=120 - 10 * i), None))
        ctl.append(('deep distance tree %d' % i,
                    deep_distances(900 + i, tail=16 + i % 2), None))
    ctl.append(('period 3', b'abc' * 20000, None))
    ctl.append(('period 7 then random', b'abcdefg' * 3000 + rnd(5000, 1), None))
    ctl.append(('one distance code', copies(600, [(1000, 1)], [(10, 1)], 3000, base_len=2000),
                None))
    ctl.append(('distances 32506 and 32507',
                copies(601, [(32506, 1), (32507, 1)], [(3, 1), (4, 1), (40, 1)], 3000,
                       base_len=33000, gap=(1, 4)), None))
    ctl.append(('distances 4096 and 4097',
                copies(602, [(4096, 1), (4097, 1)], [(3, 3), (4, 1)], 6000, base_len=5000,
                       gap=(1, 3)), None))
    ctl.append(('no matches, de Bruijn bytes', _no_match_bytes(60000, 603), None))
    ctl.append(('long match ending at the end', rnd(1000, 604) * 3, None))
    ctl.append(('258 run ending at the end', rnd(100, 605) + b'\x07' * 259, None))
    ctl.append(('run then 1', run_then(b'xyz', 1000, b'q'), None))
    ctl.append(('run then 2', run_then(b'xyz', 1000, b'qr'), None))
    seq(ctl)

    # --- the same inputs again after very different ones: state carried over
    carry = []
    for i in range(2 if quick else 6):
        carry.append(('carry random %d' % i, rnd(70000 + i * 997, 700 + i), None))
        carry.append(('carry text %d' % i, src.english(3000 + i * 4000, 710 + i), None))
        carry.append(('carry empty %d' % i, b'', None))
        carry.append(('carry run %d' % i, b'y' * (1 + i * 300), None))
        carry.append(('carry c source %d' % i, src.c_source(33000 + i * 11000), None))
    seq(carry)

    # --- whole files of the machine
    files = real_files(quick)
    while files:
        seq(files[:10])
        files = files[10:]

    # --- mixtures of segments
    mix = []
    r = random.Random(12)
    for i in range(6 if quick else 40):
        n = r.choice([r.randint(0, 2000), r.randint(0, 70000), r.randint(0, 300000)])
        if not quick and i % 10 == 9:
            n = r.randint(500000, 2000000)
        mix.append(('mixture %d' % i, mixture(1000 + i, src, n), None))
    while mix:
        seq(mix[:6])
        mix = mix[6:]

    # --- a block ended by the symbol limit right at the last symbol, then an empty last block
    near = []
    r = random.Random(11)
    for k in range(-3, 4):
        body = _no_match_bytes(32766 + k, 13 + k)
        near.append(('symbol limit at the end, no other match %+d' % k,
                     body + body[-1000:-960], None))
        near.append(('symbol limit at the end, 258 %+d' % k, body + body[-1000:-742], None))
    for k in range(0 if quick else -10, 41 if quick else 61, 2 if quick else 1):
        body = r.randbytes(32766 + k)
        near.append(('symbol limit at the end %+d' % k, body + body[-1000:-960], None))
    seq(near[:len(near) // 2])
    seq(near[len(near) // 2:])

    # --- targets too small for the stream (the writer gives text length + 10)
    small = []
    for name, data in [('random 300', rnd(300, 21)), ('random 5000', rnd(5000, 22)),
                       ('random 70000', rnd(70000, 23)), ('text 3000', src.english(3000, 24)),
                       ('binary 20000', src.binary(20000)), ('empty', b''), ('one byte', b'A'),
                       ('c source 40000', src.c_source(40000))]:
        full = run_model([(data, default_target(len(data)))])[0][0][0]
        targets = sorted({0, 1, 2, 5, 6, 7, 8, 9, len(data) + 10, len(data) // 2 + 7,
                          full - 6, full - 5, full - 4, full - 3, full - 2, full - 1, full,
                          full + 1})
        for t in targets:
            if t >= 0:
                small.append(('%s, target %d (stream %d)' % (name, t, full), data, t))
    seq(small)
    return seqs


def _no_match_bytes(n, seed):
    """Bytes in which no 3-byte string repeats within 32 KiB (best effort)."""
    r = random.Random(seed)
    out = bytearray(r.randbytes(2))
    seen = {}
    while len(out) < n:
        for _ in range(20):
            b = r.randrange(256)
            key = (out[-2], out[-1], b)
            last = seen.get(key)
            if last is None or len(out) - last > 33000:
                break
        seen[(out[-2], out[-1], b)] = len(out)
        out.append(b)
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Running both sides
# ---------------------------------------------------------------------------------------------

def run_driver(driver, items):
    """items: list of (data, targetSize). Returns a list of (result, target bytes)."""
    payload = bytearray()
    for data, target_size in items:
        payload += struct.pack('<II', len(data), target_size) + data
    proc = subprocess.run([driver], input=bytes(payload), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    if proc.returncode != 0:
        raise RuntimeError('driver failed with code %d' % proc.returncode)
    out = proc.stdout
    results = []
    pos = 0
    for _ in items:
        result, size = struct.unpack_from('<iI', out, pos)
        pos += 8
        results.append((result, out[pos:pos + size]))
        pos += size
    return results, proc.stderr


def run_model(items, fresh=True):
    """Runs the model on the items in sequence; fresh=True starts from the state of a new
    process. Returns a list of (result, target bytes), the messages and the stats."""
    global deflate_model
    if fresh:
        deflate_model = importlib.reload(deflate_model)
    deflate_model.quietReports = True
    results = []
    messages = []
    for data, target_size in items:
        target = bytearray(target_size)
        del deflate_model.reportedMessages[:]
        result = deflate_model.CompressToZlib(target, target_size, data, len(data))
        result = ((result + 0x80000000) & 0xFFFFFFFF) - 0x80000000
        results.append((result, bytes(target)))
        messages.append(''.join(deflate_model.reportedMessages))
    return results, messages, deflate_model.stats


def first_difference(a, b):
    n = min(len(a), len(b))
    for i in range(0, n, 4096):
        if a[i:i + 4096] != b[i:i + 4096]:
            for j in range(i, min(i + 4096, n)):
                if a[j] != b[j]:
                    return j
    return n if len(a) != len(b) else -1


def outcome_differs(lib, mdl):
    (lr, lt), (mr, mt) = lib, mdl
    return lr != mr or lt != mt


def describe(lib, mdl):
    (lr, lt), (mr, mt) = lib, mdl
    parts = []
    if lr != mr:
        parts.append('result %d (library) vs %d (model)' % (lr, mr))
    off = first_difference(lt, mt)
    if off >= 0:
        parts.append('first differing byte at offset %d: library %s, model %s' % (
            off, ('%02x' % lt[off]) if off < len(lt) else 'end',
            ('%02x' % mt[off]) if off < len(mt) else 'end'))
    return '; '.join(parts)


def check_sequence(args):
    driver, seq = args
    items = [(d, t) for _, d, t in seq]
    start = time.time()
    lib, lib_err = run_driver(driver, items)
    lib_messages = lib_err.decode('latin-1').split('\x01')
    mdl, mdl_messages, stats = run_model(items)
    report = {'cases': [], 'seconds': time.time() - start, 'stats': dict(stats)}
    for (name, data, target_size), l, m, lm, mm in zip(seq, lib, mdl, lib_messages,
                                                       mdl_messages):
        case = {'name': name, 'size': len(data), 'target': target_size, 'ok': True}
        if lm != mm:
            case['ok'] = False
            case['detail'] = 'messages differ: library %r, model %r' % (lm[:300], mm[:300])
        result, target = m
        if 0 <= result <= target_size and target_size == default_target(len(data)):
            try:
                case['inflates'] = zlib.decompress(target[:result]) == data
            except zlib.error:
                case['inflates'] = False
        if outcome_differs(l, m):
            case['ok'] = False
            case['detail'] = describe(l, m) + ('; ' + case['detail'] if 'detail' in case else '')
            case['stream length'] = (l[0], m[0])
        report['cases'].append(case)
    return report


# ---------------------------------------------------------------------------------------------
# Shrinking
# ---------------------------------------------------------------------------------------------

def differs_alone(driver, data, target_size=None):
    t = default_target(len(data)) if target_size is None else target_size
    lib, lib_err = run_driver(driver, [(data, t)])
    mdl, mdl_messages, _ = run_model([(data, t)])
    lm = lib_err.decode('latin-1').split('\x01')[0]
    detail = describe(lib[0], mdl[0])
    if lm != mdl_messages[0]:
        detail += '; messages: library %r, model %r' % (lm[:200], mdl_messages[0][:200])
    return outcome_differs(lib[0], mdl[0]) or lm != mdl_messages[0], detail


def shrink(driver, data, budget_seconds=240, target_of=default_target):
    """Shrinks data (compressed alone) while the outputs still differ."""
    def fails(d):
        return differs_alone(driver, d, target_of(len(d)))[0]

    deadline = time.time() + budget_seconds
    # 1. the shortest failing prefix, by bisection (a failing prefix, not always the shortest)
    lo, hi = 0, len(data)
    while hi - lo > 1 and time.time() < deadline:
        mid = (lo + hi) // 2
        if fails(data[:mid]):
            hi = mid
        else:
            lo = mid
    data = data[:hi]
    # 2. remove chunks, from large to small
    chunk = max(1, len(data) // 2)
    while chunk >= 1 and time.time() < deadline:
        i = 0
        changed = False
        while i < len(data) and time.time() < deadline:
            candidate = data[:i] + data[i + chunk:]
            if candidate != data and fails(candidate):
                data = candidate
                changed = True
            else:
                i += chunk
        if not changed:
            chunk //= 2
    return data


# ---------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--quick', action='store_true', help='a small corpus, under a minute')
    parser.add_argument('--jobs', type=int, default=min(12, os.cpu_count() or 1))
    parser.add_argument('--source-dir', default=ROOT,
                        help='the tree whose library is checked (default: this one)')
    parser.add_argument('--build-dir', default=None,
                        help='default: build-model/ in the source tree')
    parser.add_argument('--no-cmake', action='store_true',
                        help='use the library already built in the build folder')
    parser.add_argument('--no-shrink', action='store_true')
    parser.add_argument('--inputs', metavar='DIR',
                        help='compare only the files of DIR (for instance saved mismatches), '
                             'each alone in a fresh process')
    parser.add_argument('--verbose', action='store_true', help='list every case')
    args = parser.parse_args()

    t0 = time.time()
    if args.build_dir is None:
        args.build_dir = os.path.join(args.source_dir, 'build-model')
    driver = build(args.build_dir, args.no_cmake, args.source_dir)
    if args.inputs:
        seqs = []
        for name in sorted(os.listdir(args.inputs)):
            with open(os.path.join(args.inputs, name), 'rb') as f:
                data = f.read()
            seqs.append([(name, data, default_target(len(data)))])
    else:
        seqs = corpus(args.quick)
    total_inputs = sum(len(s) for s in seqs)
    total_bytes = sum(len(d) for s in seqs for _, d, _ in s)
    print('corpus: %d inputs in %d sequences, %d bytes; built in %.0f s' % (
        total_inputs, len(seqs), total_bytes, time.time() - t0))
    # longest sequences first, so that the pool ends together
    order = sorted(range(len(seqs)), key=lambda i: -sum(len(d) for _, d, _ in seqs[i]))
    with multiprocessing.Pool(args.jobs) as pool:
        reports = pool.map(check_sequence, [(driver, seqs[i]) for i in order], chunksize=1)
    reports = [r for _, r in sorted(zip(order, reports))]

    mismatches = []
    stats = {}
    not_inflating = []
    for si, rep in enumerate(reports):
        for k, v in rep['stats'].items():
            stats[k] = stats.get(k, 0) + v
        for ci, case in enumerate(rep['cases']):
            if args.verbose:
                print('  [%d.%d] %-40s %9d  %s' % (si, ci, case['name'], case['size'],
                                                  'ok' if case['ok'] else 'MISMATCH'))
            if case.get('inflates') is False:
                not_inflating.append(case['name'])
            if not case['ok']:
                mismatches.append((si, ci, case))
    print('coverage of the model:')
    for k in sorted(stats):
        print('  %-40s %d' % (k, stats[k]))
    if not_inflating:
        print('model streams that zlib does not inflate to the input: %s' % not_inflating)

    out_dir = os.path.join(args.build_dir, 'model-mismatches')
    for si, ci, case in mismatches:
        name, data, target_size = seqs[si][ci]
        print('MISMATCH [%d.%d] %s (%d bytes): %s' % (si, ci, name, len(data), case['detail']))
        alone, detail = differs_alone(driver, data, target_size)
        if not alone:
            print('    alone in a fresh process the outputs agree: the difference depends on the '
                  'state left by the earlier inputs of its sequence (%s)' % ', '.join(
                      n for n, _, _ in seqs[si][:ci]))
            continue
        if args.no_shrink:
            continue
        slack = target_size - len(data)
        rule = default_target if target_size == default_target(len(data)) else (
            lambda m: max(0, m + slack))
        small = shrink(driver, data, target_of=rule)
        os.makedirs(out_dir, exist_ok=True)
        path = os.path.join(out_dir, '%d.%d.in' % (si, ci))
        with open(path, 'wb') as f:
            f.write(small)
        print('    shrunk to %d bytes (%s): %s' % (len(small), path,
                                                   differs_alone(driver, small,
                                                                 rule(len(small)))[1]))
        if len(small) <= 200:
            print('    input: %r' % small)
    print('%d inputs, %d bytes: %d agree, %d differ; %.0f s' % (
        total_inputs, total_bytes, total_inputs - len(mismatches), len(mismatches),
        time.time() - t0))
    return 1 if mismatches or not_inflating else 0


if __name__ == '__main__':
    sys.exit(main())
