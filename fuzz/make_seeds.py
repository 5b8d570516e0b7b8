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

text: a tab byte (tab size 1 + byte % 16), a columns byte and a lines byte (below 0x80:
1 + byte; 0x80 and up: the fuzzer's tables, 0x80 for 80 columns and 60 lines), a flags
byte (bit 0 raw, bit 1 line numbers, bits 2-4 the encoding: 0 none, 1 UTF-8, 2 UTF-16LE,
3 UTF-16BE, 4 UTF-16, 5 ISO-8859-1, 6 WINDOWS-1252, 7 SHIFT_JIS), then the text. The
man-page seeds are groff's output (overstrike with -P-c, escape sequences without) when
groff is there, else the same made here by hand.
"""
import os
import random
import shutil
import struct
import subprocess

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


def H(tab=8, columns=80, lines=60, raw=False, numbers=False, encoding=0):
    """The text fuzzer's option bytes."""
    def size(v, table):
        return 0x80 | table.index(v) if v in table else v - 1
    return bytes([(tab - 1) % 16, size(columns, TEXT_COLUMNS), size(lines, TEXT_LINES),
                  int(raw) | int(numbers) << 1 | encoding << 2])


# The fuzzer's tables of columns and lines, in its order.
TEXT_COLUMNS = [80, 114, 40, 68, 96, 160, 1, 2, 3, 7, 8, 9, 16]
TEXT_LINES = [60, 85, 30, 50, 1, 2, 3, 4]

MAN_SOURCE = r""".TH VELK-DEMO 1 "2026-12-22" "demo 1.0" "User Commands"
.SH NAME
velk\-demo \- turn text into pages \(em quickly
.SH SYNOPSIS
.B velk\-demo
[\fB\-\-tab\-size\fR \fIN\fR] [\fB\-o\fR \fIOUTPUT\fR] \fIFILE\fR...
.SH DESCRIPTION
Reads each \fIFILE\fR and writes one document; a very long option description that has to
be filled and broken across several output lines, with hyphen\%ation points, \(<- arrows \(->
and a minus sign \-1 \(<= 2 \(>= 3 \(!= 4.
.TP
.BR \-\-tab\-size " " \fIN\fR
Tab stops every \fIN\fR columns (\(lq8\(rq by default); underlined_words_here.
.SH SEE ALSO
.BR man (1),
.BR groff (7)
"""


def Groff(*flags, sgr=False):
    """The manual page above as groff renders it for a terminal (with escape sequences for
    bold and underline when sgr, else overstrike), or None without groff."""
    if shutil.which('groff') is None:
        return None
    env = dict(os.environ, LC_ALL='C.UTF-8', SOURCE_DATE_EPOCH='0')
    env.pop('GROFF_NO_SGR', None)
    env.pop('GROFF_SGR', None)
    if sgr:
        env['GROFF_SGR'] = '1'
    else:
        env['GROFF_NO_SGR'] = '1'
    done = subprocess.run(['groff', '-man', '-Tutf8', *flags], input=MAN_SOURCE.encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    return done.stdout if done.returncode == 0 else None


def Overstrike(text, bold=(), underline=()):
    """Text with words in bold (X BS X) and underlined (_ BS X), as nroff writes them."""
    for w in bold:
        text = text.replace(w, ''.join(c + '\b' + c for c in w))
    for w in underline:
        text = text.replace(w, ''.join('_\b' + c for c in w))
    return text.encode()


MAN_BY_HAND = Overstrike(
    'NAME\n       velk-demo \u2010 turn text into pages \u2014 quickly\n\n'
    'SYNOPSIS\n       velk-demo [--tab-size N] [-o OUTPUT] FILE...\n\n'
    'DESCRIPTION\n       Reads each FILE and writes one document; hy\u2010\n       phenated '
    '\u2190 arrows \u2192 and \u22121 \u2264 2 \u2265 3 \u2260 4.\n',
    bold=('NAME', 'SYNOPSIS', 'DESCRIPTION', 'velk-demo', '--tab-size', '-o'),
    underline=('N', 'OUTPUT', 'FILE'))
MAN_OVERSTRIKE = Groff('-P-c') or MAN_BY_HAND
MAN_ESCAPES = Groff(sgr=True) or MAN_BY_HAND.replace(b'\b', b'\x1b[1m')

with open(os.path.join(HERE, '..', 'Makefile'), 'rb') as f:
    MAKEFILE = f.read()[:2500]
C_WITH_TABS = (b'#include <stdio.h>\n\nstruct options {\n\tint\t\tcolumns;\t/* cells */\n'
               b'\tconst char\t*name;\t/* or NULL */\n};\n\nint main(void)\n{\n\tif (x)\n'
               b'\t\treturn 1;\t\t/* deep */\n  \t mixed\t \tindent\n}\n')
COLOUR_LOG = (b'2026-12-22 07:00:01 \x1b[32mINFO\x1b[0m  started\r\n'
              b'2026-12-22 07:00:02 \x1b[1;31mERROR\x1b[0m \x1b[38;5;208mdisk\x1b[m full\r\n'
              b'\x1b[01;34mbin\x1b[0m  \x1b[01;32mrun.sh\x1b[0m  \x1b[40;33;01mtty\x1b[0m\n'
              b'\x1b]8;;https://example.org/\x1b\\a link\x1b]8;;\x1b\\ and a title\x1b]0;t\x07\n'
              b'\x1b(B\x1b)0\x1b=\x1b>\x1b7saved\x1b8 \x1b[?25l\x1b[2J\x1b[H\x1b[K\n'
              b'unfinished \x1b[12;\nstray \x1b\n\x1b\x1b[m\x1b\x80\x1b\x7f end\n')
CONTROLS = bytes(range(0, 32)) + b'\x7f|\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f|a\x00b\x07c\x1a\n'
INVALID_UTF8 = (b'ok \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n'
                b'cut \xe2\x82 \xc3 \xf0\x9f\x98 end\n'
                b'stray \x80\xbf \xfe\xff \xf5\x80\x80\x80 \xc0\xaf \xe0\x80\xaf\n'
                b'surrogate \xed\xa0\x80 \xed\xbf\xbf above \xf4\x90\x80\x80\n'
                b'at the end \xe2\x82')
STAND_INS = ('\ufeffhy\u2010phen \u2011 \u2012 \u2015 \u2212 \u2190\u2191\u2192\u2193 '
             '\u2264\u2265\u2260 \u2032\u2033 [\u2002\u2003\u2009\u200a\u202f] '
             '[\u200b\u200c\u200d\ufeff]\n\u250c\u2500\u2500\u252c\u2510\n'
             '\u2502 a\u2502\u2551\n\u2514\u2500\u2500\u2534\u2518\n'
             'cafe\u0301 e\u0300 n\u0303 A\u030a c\u0327 s\u030c q\u0301 \u0301start x\u20dd\n'
             '\u4e2d\u6587 \U0001f600 \u20ac\u2122\u0152\n').encode()
LATIN1 = bytes(range(0x20, 0x7f)) + b'\n' + bytes(range(0x80, 0x100)) + b'\n'
UTF16_TEXT = 'UTF-16 text: caf\u00e9 \u2192 \U0001f600\r\n\tand a tab\n'
OVERSTRIKE = (b'B\bBo\bol\bld\bd _\bu_\bn_\bd_\be_\br __\b_ x\by \b start\n'
              b'a\b\b\bb tab\b\tx \xe2\x86\x92\bX \xc3\xa9\b\xc3\xa9 _\b_\b_ bold\bd\n')
PLAIN = b''.join(b'line %d: the quick brown fox jumps over the lazy dog %s\n' % (i, b'x' * (i * 7))
                 for i in range(1, 30))

TEXT = {
    'empty': H(),
    'man_overstrike': H() + MAN_OVERSTRIKE,
    'man_overstrike_numbered_narrow': H(columns=40, lines=30, numbers=True) + MAN_OVERSTRIKE,
    'man_escapes': H(columns=114, lines=85) + MAN_ESCAPES,
    'colour_log': H() + COLOUR_LOG,
    'colour_log_raw': H(columns=16, lines=4, raw=True) + COLOUR_LOG,
    'makefile_tabs': H() + MAKEFILE,
    'c_tabs_4_numbered': H(tab=4, numbers=True) + C_WITH_TABS,
    'c_tabs_3_narrow': H(tab=3, columns=9, lines=3) + C_WITH_TABS,
    'controls': H() + CONTROLS,
    'controls_raw': H(raw=True, numbers=True) + CONTROLS,
    'invalid_utf8': H(columns=20) + INVALID_UTF8,
    'stand_ins': H(columns=16, lines=4) + STAND_INS,
    'stand_ins_one_column': H(columns=1, lines=1) + STAND_INS[:60],
    'overstrike': H(columns=7, tab=8) + OVERSTRIKE,
    'latin1_raw': H(raw=True) + LATIN1,
    'latin1_encoding': H(encoding=5) + LATIN1,
    'cp1252_encoding': H(encoding=6, columns=40) + LATIN1,
    'utf16le_bom': H() + b'\xff\xfe' + UTF16_TEXT.encode('utf-16-le'),
    'utf16be_bom_numbered': H(numbers=True) + b'\xfe\xff' + UTF16_TEXT.encode('utf-16-be'),
    'utf16le_named': H(encoding=2) + UTF16_TEXT.encode('utf-16-le') + b'\x00\xd8A\x00',
    'utf16_named_bom': H(encoding=4) + b'\xfe\xff' + UTF16_TEXT.encode('utf-16-be'),
    'shift_jis': H(encoding=7) + '\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 ok\n'.encode('shift_jis') + b'\x82\n',
    'form_feeds_line_ends': H(columns=8, lines=3, numbers=True) +
    b'one\r\ntwo\rthree\n\fpage two\fcut\f\fafter empty\n\n\n\nab\f\nlast\f',
    'plain_wrapping': H(columns=40, lines=30) + PLAIN,
    'plain_crlf_numbered': H(columns=68, lines=50, numbers=True) + PLAIN.replace(b'\n', b'\r\n'),
    'long_line': H(columns=114, lines=85) + b'0123456789' * 1200 + b'\n\tend\n',
}

for target, seeds in (('interface', INTERFACE), ('encoder', ENCODER), ('text', TEXT)):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
