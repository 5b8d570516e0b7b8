// characters.h - the character rules: which Windows-1252 codes (the font's encoding) show
// a character
//
// A character Windows-1252 has is its own code. One it lacks becomes its plain stand-in
// (U+2192 "->", box drawing '-', '|' or '+'), or '?'; a control shows as '?'; a combining
// mark is composed with the letter before it where Windows-1252 has the letter, else
// dropped. Every code these rules give has a glyph: 0x20 to 0x7E, or a code from 0x80 to
// 0xFF that Windows-1252 defines.
#ifndef TEXT2PDF_CHARACTERS_H
#define TEXT2PDF_CHARACTERS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace text2pdf {

// The most codes one character becomes.
constexpr std::size_t kMaxCodes = 3;

// The codes that show a character that is no combining mark: its own code, its stand-in,
// or '?' (for a control too). Writes them to codes and returns how many; 0: the character
// shows as nothing, as a zero-width space does.
std::size_t CharacterCodes(char32_t character, unsigned char codes[kMaxCodes]);

// Whether the character is a combining mark, set on the letter before it.
bool IsCombiningMark(char32_t character);

// The code of the letter with code base carrying the combining mark, or 0 when
// Windows-1252 has no such letter.
unsigned char Compose(unsigned char base, char32_t mark);

// The character's own Windows-1252 code, or 0 when the encoding lacks it (or it is a
// control).
unsigned char Windows1252Code(char32_t character);

// The last character Windows-1252 has (the trade mark sign, code 0x99): beyond it,
// Windows1252Code is 0 for certain.
constexpr char32_t kLastWindows1252Character = 0x2122;

// The character that a byte stands for when bytes are taken as Windows-1252 codes: its
// own code, except that the five codes from 0x80 to 0x9F that stand for no character are
// taken as the controls of the same number.
char32_t Windows1252Character(unsigned char byte);

// How many of the n bytes from p on, from the first, are ASCII (below 0x80).
std::size_t AsciiLength(const unsigned char *p, std::size_t n);

// How many of the n bytes from p on, from the first, are printable ASCII (0x20 to 0x7E).
std::size_t PrintableLength(const unsigned char *p, std::size_t n);

// The length of the well-formed UTF-8 sequence at p (at most avail bytes), with its
// character in *character; 0 when the byte at p does not begin one. Overlong forms,
// surrogates (U+D800 to U+DFFF) and values above U+10FFFF are not well formed.
// (Here, inline, as AppendUtf8 below: the layout and the cutting of lines take every
// character of the text through them.)
inline std::size_t Utf8Sequence(const unsigned char *p, std::size_t avail, char32_t *character) {
  const unsigned lead = p[0];
  if (lead < 0x80) {
    *character = lead;
    return 1;
  }
  // Each length on a path of its own, the checks of its bytes written out: the range the
  // second byte must lie in (narrower after E0, ED, F0 and F4), then 10xxxxxx for the rest.
  const auto continues = [](unsigned byte) { return (byte & 0xC0) == 0x80; };
  if (lead < 0xC2) return 0; // a continuation byte, or C0 and C1 (overlong)
  if (lead < 0xE0) {
    if (avail < 2 || !continues(p[1])) return 0;
    *character = (lead & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (lead < 0xF0) {
    if (avail < 3) return 0;
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;  // below: overlong
    const unsigned high = lead == 0xED ? 0x9F : 0xBF; // above: surrogates
    if (p[1] < low || p[1] > high || !continues(p[2])) return 0;
    *character = (lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (lead > 0xF4 || avail < 4) return 0;
  const unsigned low = lead == 0xF0 ? 0x90 : 0x80;  // below: overlong
  const unsigned high = lead == 0xF4 ? 0x8F : 0xBF; // above: past U+10FFFF
  if (p[1] < low || p[1] > high || !continues(p[2]) || !continues(p[3])) return 0;
  *character = (lead & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
  return 4;
}

// Writes the UTF-8 of one character to bytes; returns how many it takes.
inline std::size_t Utf8Bytes(char32_t c, char bytes[4]) {
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (c >> 18));
  bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 of one character to s.
inline void AppendUtf8(std::string &s, char32_t c) {
  char bytes[4];
  s.append(bytes, Utf8Bytes(c, bytes));
}

} // namespace text2pdf

#endif
