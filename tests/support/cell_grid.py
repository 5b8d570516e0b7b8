#!/usr/bin/env python3
# cell_grid.py - the text grid of velk-text2pdf's pages, read back and foretold.
#
#   cell_grid.py read PDF [SIZE]      the grid mutool reads from the PDF's characters
#   cell_grid.py expect COLUMNS [SIZE [MISSING...]] < TEXT    the grid the text should make,
#                                     the characters MISSING (hex) drawn as U+FFFD
#
# Both print one line per character cell that begins a character: "row column text",
# rows from 1 for the text (the header line is left out), columns from 0, text the
# character with any marks drawn over it, composed as far as Unicode composes (NFC).
#
# Reading takes each character's box from mutool's structured text: its row from its
# baseline (the first 92 points below the top edge, rows 1.2 SIZE apart), its column from
# the left edge of its box (cells 0.6 SIZE wide from x = 50; a glyph is centred in its
# cells, so its edge lies within the first of them, less than 0.4 of a cell before it at
# most). A character that lands on the column of the one before it is a mark over it.
#
# Foretelling lays the text out with Python's own Unicode database, independently of the
# command: East Asian wide and fullwidth characters take two cells, combining marks none
# (over the character before them), format characters and other default-ignorable ones
# none at all; a wide character that does not fit at the end of a line begins the next.
import html
import re
import subprocess
import sys
import unicodedata

IGNORABLE = set(range(0xFE00, 0xFE10)) | {0x034F, 0x115F, 0x1160, 0x3164, 0xFFA0} | \
    set(range(0x180B, 0x1810)) | set(range(0xE0000, 0xE1000))


def read(pdf, size):
    xml = subprocess.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", pdf],
                         check=True, capture_output=True).stdout.decode("utf-8")
    cells = {}
    for m in re.finditer(r'<char quad="([^"]*)" x="([^"]*)" y="([^"]*)"[^>]* c="([^"]*)"/>', xml):
        quad = [float(v) for v in m.group(1).split()]
        y = float(m.group(3))
        c = html.unescape(m.group(4))
        if y < 70:  # the header line
            continue
        row = round((y - 92) / (1.2 * size)) + 1
        x0 = min(quad[0], quad[2], quad[4], quad[6])
        col = int((x0 - 50) / (0.6 * size) + 0.4 + 1000) - 1000
        if c == " " and (row, col) not in cells:
            continue
        key = (row, col)
        if key in cells:
            base = cells[key]
            # the mark goes after its base, whichever came first
            if unicodedata.combining(base[0]) or unicodedata.category(base[0]) in ("Mn", "Me"):
                cells[key] = c + base
            elif c != " ":
                cells[key] = base + c
        else:
            cells[key] = c
    for (row, col), text in sorted(cells.items()):
        print(row, col, unicodedata.normalize("NFC", text))


def invisible(c):
    cp = ord(c)
    return unicodedata.category(c) in ("Cf", "Zl", "Zp") or cp in IGNORABLE


def expect(columns, size, missing):
    text = sys.stdin.read()
    row = 0
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        row += 1
        col = 0
        last = None
        cells = []
        for c in unicodedata.normalize("NFC", line):
            if invisible(c):
                continue
            if unicodedata.category(c) in ("Mn", "Me") and last is not None:
                cells[last][2] += c
                continue
            width = 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
            if col + width > columns:
                row += 1
                col = 0
            if c != " ":
                cells.append([row, col, "\ufffd" if ord(c) in missing else c])
                last = len(cells) - 1
            else:
                last = None
            col += width
        for r, col_, t in cells:
            print(r, col_, unicodedata.normalize("NFC", t))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 10)
    else:
        expect(int(sys.argv[2]), float(sys.argv[3]) if len(sys.argv) > 3 else 10,
               {int(v, 16) for v in sys.argv[4:]})
