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

// The character that a byte stands for when bytes are taken as Windows-1252 codes: its
// own code, except that the five codes from 0x80 to 0x9F that stand for no character are
// taken as the controls of the same number.
char32_t Windows1252Character(unsigned char byte);

// How many of the n bytes from p on, from the first, are ASCII (below 0x80).
std::size_t AsciiLength(const unsigned char *p, std::size_t n);

// The length of the well-formed UTF-8 sequence at p (at most avail bytes), with its
// character in *character; 0 when the byte at p does not begin one. Overlong forms,
// surrogates (U+D800 to U+DFFF) and values above U+10FFFF are not well formed.
std::size_t Utf8Sequence(const unsigned char *p, std::size_t avail, char32_t *character);

// Appends the UTF-8 of one character to s.
void AppendUtf8(std::string &s, char32_t c);

} // namespace text2pdf

#endif
