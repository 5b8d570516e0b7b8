// characters.cpp - the character rules: which Windows-1252 codes show a character
#include "characters.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstring>
#include <iterator>

namespace text2pdf {
namespace {

// Windows-1252 codes 0x80 to 0x9F and the characters they stand for; 0: no character.
constexpr char16_t kHighCodes[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, // 98-9F
};

// Characters Windows-1252 lacks that have a plain stand-in in it, in character order.
// An empty stand-in shows the character as nothing. The spaces U+2000 to U+200A and the
// box-drawing characters U+2500 to U+257F are ranges of their own (StandIn below).
struct StandInEntry {
  char16_t character;
  char codes[kMaxCodes + 1];
};
constexpr StandInEntry kStandIns[] = {
    {0x02BC, "'"},   // modifier letter apostrophe
    {0x200B, ""},    // zero-width space
    {0x200C, ""},    // zero-width non-joiner
    {0x200D, ""},    // zero-width joiner
    {0x2010, "-"},   // hyphen (man pages break words with it)
    {0x2011, "-"},   // non-breaking hyphen
    {0x2012, "-"},   // figure dash
    {0x2015, "-"},   // horizontal bar
    {0x2016, "||"},  // double vertical line
    {0x201B, "'"},   // single high-reversed-9 quotation mark
    {0x201F, "\""},  // double high-reversed-9 quotation mark
    {0x2024, "."},   // one dot leader
    {0x2025, ".."},  // two dot leader
    {0x202F, " "},   // narrow no-break space
    {0x2032, "'"},   // prime
    {0x2033, "\""},  // double prime
    {0x2034, "'''"}, // triple prime
    {0x2035, "`"},   // reversed prime
    {0x203E, "~"},   // overline (the byte 0x7E of Shift_JIS)
    {0x2043, "-"},   // hyphen bullet
    {0x2044, "/"},   // fraction slash
    {0x205F, " "},   // medium mathematical space
    {0x2060, ""},    // word joiner
    {0x20A9, "W"},   // won sign (the byte 0x5C of Johab)
    {0x2190, "<-"},  // arrows
    {0x2191, "^"},
    {0x2192, "->"},
    {0x2193, "v"},
    {0x2194, "<->"},
    {0x21D0, "<="},
    {0x21D2, "=>"},
    {0x21D4, "<=>"},
    {0x2212, "-"},  // minus sign
    {0x2215, "/"},  // division slash
    {0x2216, "\\"}, // set minus
    {0x2217, "*"},  // asterisk operator
    {0x2223, "|"},  // divides
    {0x2225, "||"}, // parallel to
    {0x2236, ":"},  // ratio
    {0x223C, "~"},  // tilde operator
    {0x2260, "!="},
    {0x2261, "=="},
    {0x2264, "<="},
    {0x2265, ">="},
    {0x226A, "<<"},
    {0x226B, ">>"},
    {0x2329, "<"}, // angle brackets
    {0x232A, ">"},
    {0x239B, "/"}, // pieces of tall parentheses, brackets and braces
    {0x239C, "|"},
    {0x239D, "\\"},
    {0x239E, "\\"},
    {0x239F, "|"},
    {0x23A0, "/"},
    {0x23A1, "+"},
    {0x23A2, "|"},
    {0x23A3, "+"},
    {0x23A4, "+"},
    {0x23A5, "|"},
    {0x23A6, "+"},
    {0x23A7, "+"},
    {0x23A8, "{"},
    {0x23A9, "+"},
    {0x23AA, "|"}, // groff draws a vertical bar between others
                   // with it
    {0x23AB, "+"},
    {0x23AC, "}"},
    {0x23AD, "+"},
    {0x23AE, "|"},
    {0x27E8, "<"}, // mathematical angle brackets (groff's \(la and \(ra)
    {0x27E9, ">"},
    {0x3000, " "},  // ideographic space
    {0xFB00, "ff"}, // ligatures
    {0xFB01, "fi"},
    {0xFB02, "fl"},
    {0xFB03, "ffi"},
    {0xFB04, "ffl"},
    {0xFEFF, ""}, // zero-width no-break space (a byte-order mark inside the text)
};

// A box-drawing character by its shape: horizontal lines (whole, dashed, double, half)
// become '-', vertical ones '|', corners, joints, crossings and diagonals '+'.
unsigned char BoxDrawing(char32_t character) {
  static constexpr char16_t kHorizontal[] = {0x2500, 0x2501, 0x2504, 0x2505, 0x2508,
                                             0x2509, 0x254C, 0x254D, 0x2550, 0x2574,
                                             0x2576, 0x2578, 0x257A, 0x257C, 0x257E};
  static constexpr char16_t kVertical[] = {0x2502, 0x2503, 0x2506, 0x2507, 0x250A,
                                           0x250B, 0x254E, 0x254F, 0x2551, 0x2575,
                                           0x2577, 0x2579, 0x257B, 0x257D, 0x257F};
  for (std::size_t i = 0; i < std::size(kHorizontal); i++) {
    if (kHorizontal[i] == character) return '-';
    if (kVertical[i] == character) return '|';
  }
  return '+';
}

// The stand-in of a character, or nullptr when it has none.
const char *StandIn(char32_t character) {
  if (character >= 0x2000 && character <= 0x200A) return " "; // spaces of every width
  std::size_t low = 0, high = std::size(kStandIns);
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (kStandIns[middle].character == character) return kStandIns[middle].codes;
    if (kStandIns[middle].character < character) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

// The letters of Windows-1252 that are a base letter with one combining mark, by mark:
// bases[i] with the mark is codes[i].
struct Composition {
  char16_t mark;
  char bases[13];
  unsigned char codes[12];
};
constexpr Composition kCompositions[] = {
    {0x0300, "AEIOUaeiou", {0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xE0, 0xE8, 0xEC, 0xF2, 0xF9}},
    {0x0301,
     "AEIOUYaeiouy",
     {0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xDD, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xFD}},
    {0x0302, "AEIOUaeiou", {0xC2, 0xCA, 0xCE, 0xD4, 0xDB, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB}},
    {0x0303, "ANOano", {0xC3, 0xD1, 0xD5, 0xE3, 0xF1, 0xF5}},
    {0x0308,
     "AEIOUYaeiouy",
     {0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0x9F, 0xE4, 0xEB, 0xEF, 0xF6, 0xFC, 0xFF}},
    {0x030A, "Aa", {0xC5, 0xE5}},               // ring above
    {0x030C, "SZsz", {0x8A, 0x8E, 0x9A, 0x9E}}, // caron
    {0x0327, "Cc", {0xC7, 0xE7}},               // cedilla
};

} // namespace

bool IsCombiningMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF || c == 0x05C1 || c == 0x05C2 || c == 0x05C4 ||
         c == 0x05C5 || c == 0x05C7 || (c >= 0x0610 && c <= 0x061A) ||
         (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0x3099 && c <= 0x309A) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

unsigned char Windows1252Code(char32_t character) {
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return 0; // controls
  if (character <= 0xFF) return static_cast<unsigned char>(character);
  if (character > kLastWindows1252Character) return 0;
  for (std::size_t i = 0; i < std::size(kHighCodes); i++) {
    if (kHighCodes[i] == character) return static_cast<unsigned char>(0x80 + i);
  }
  return 0;
}

std::size_t CharacterCodes(char32_t character, unsigned char codes[kMaxCodes]) {
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) { // controls
    codes[0] = '?';
    return 1;
  }
  if (const unsigned char own = Windows1252Code(character)) {
    codes[0] = own;
    return 1;
  }
  if (character >= 0x2500 && character <= 0x257F) {
    codes[0] = BoxDrawing(character);
    return 1;
  }
  if (const char *text = StandIn(character)) {
    std::size_t n = 0;
    for (; text[n] != '\0'; n++) codes[n] = static_cast<unsigned char>(text[n]);
    return n;
  }
  if (IsCombiningMark(character)) return 0;
  codes[0] = '?';
  return 1;
}

unsigned char Compose(unsigned char base, char32_t mark) {
  for (const Composition &composition : kCompositions) {
    if (composition.mark != mark) continue;
    const char *found = base != 0 ? std::strchr(composition.bases, base) : nullptr;
    return found != nullptr ? composition.codes[found - composition.bases] : 0;
  }
  return 0;
}

char32_t Windows1252Character(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0 && kHighCodes[byte - 0x80] != 0) return kHighCodes[byte - 0x80];
  return byte;
}

std::size_t AsciiLength(const unsigned char *p, std::size_t n) {
  // Words of eight bytes, four at a time and then one, their top bits tested together: a
  // text of ASCII is passed in a fraction of the time a byte at a time takes.
  constexpr uint64_t kTopBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t words[4];
    std::memcpy(words, p + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kTopBits) != 0) break;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if ((word & kTopBits) != 0) break;
  }
  while (i < n && p[i] < 0x80) i++;
  return i;
}

std::size_t PrintableLength(const unsigned char *p, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: taken as signed, the bytes below 0x20 and those of 0x80 and
  // more are less than 0x20; 0x7F is the only other byte that is not printable.
  const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    const int others =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)));
    if (others != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(others)));
  }
#endif
  // Words of eight bytes, each tested for a byte below 0x20 or above 0x7E at once: w -
  // 0x20 in every byte borrows into a byte's top bit (where w has none) only when some
  // byte is below 0x20, and w + 1 in every byte sets a top bit only when some byte is 0x7F
  // or more (or has its top bit already). Either can also mark a byte after the first
  // one below, never when there is none: a word that passes holds printable bytes only.
  constexpr uint64_t kOnes = 0x0101010101010101u, kTopBits = 0x8080808080808080u;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if ((((word - 0x20 * kOnes) & ~word) | (word + kOnes) | word) & kTopBits) break;
  }
  while (i < n && p[i] >= 0x20 && p[i] < 0x7F) i++;
  return i;
}

} // namespace text2pdf
