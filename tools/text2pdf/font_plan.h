// font_plan.h - which font draws each character of a document, and the subsets embedded
//
// The characters the layouts show from fonts (those Windows-1252 lacks) are noted as the
// inputs are laid out. Then each goes to the first font the finder gives for it; one that
// no font has is drawn with the replacement character's glyph (U+FFFD) instead, or, when
// no font has that either, as Courier's '?'. Each font is subset to the glyphs it draws
// and added to the document once, each glyph made as wide as its cells. A font that HarfBuzz cannot
// subset, or that the document refuses, is passed over and its characters go to the next font that
// has them.
#ifndef TEXT2PDF_FONT_PLAN_H
#define TEXT2PDF_FONT_PLAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "font_finder.h"
#include "font_subset.h"
#include "pipeline.h"

namespace text2pdf {

// How one character is drawn. Lengths are in thousandths of an em (of the font size).
struct GlyphChoice {
  int32_t font = 0;      // the document's number of the embedded font; 0: Courier's '?'
  uint16_t glyph = 0;    // the glyph in the embedded subset
  int32_t advance = 0;   // the glyph's own advance, in the original font
  int32_t width = 0;     // its advance in the embedded subset: the width of the cells it
                         // is drawn in, for characters of one or two cells
  int32_t inkLeft = 0;   // where its outline begins, from its origin (of a glyph with no
                         // advance only; 0 for others)
  int32_t inkWidth = 0;  // how wide its outline is
  bool replaced = false; // no font has the character: the replacement glyph stands for it
};

// One round's choice of a font and glyph for each of some characters, and the subsets of
// the fonts that draw them, made before any is added to the document.
struct FontRound {
  std::vector<char32_t> characters; // what the round was made for, sorted
  std::vector<std::pair<char32_t, FontHit>> hits;
  std::map<int, std::map<uint32_t, uint32_t>> widths; // by font: advances, by glyph
  std::map<int, uint32_t> spaces;                     // by font: its space's glyph
  std::map<int, FontSubset> subsets;                  // by font
};

// Makes the round of the characters (sorted, each once). A font whose subset cannot be
// made is rejected in the finder and the round made again without it. It uses the finder
// and nothing else of the command's, so it may run on a thread of its own while nothing
// else uses the finder; a plan made of the same characters makes the same round.
FontRound MakeRound(FontFinder &finder, std::vector<char32_t> characters);

// The characters of a UTF-8 text that a layout of it with fonts would show from them,
// sorted: those Windows-1252 lacks that take cells or are marks over them. A guess of
// what the plan will be given, for a round made while the text is laid out; marks that
// compose with the character before them make it wrong, and the plan then makes its own.
std::vector<char32_t> CharactersForFonts(std::string_view utf8);

class FontPlan {
public:
  // What adding a font to the document gave: its number (2 or more), kRefused when the
  // document does not take that font file, any other negative value a failure that
  // stops the command (no memory).
  static constexpr int32_t kRefused = -1000;
  using AddFont = std::function<int32_t(const unsigned char *bytes, std::size_t length)>;

  // The finder is used until Embed returns; the plan needs nothing of it after that.
  explicit FontPlan(FontFinder &finder) : finder_(finder) {}

  // Notes every character the layout shows from fonts: the cells' own characters and the
  // marks over cells.
  void Note(const Layout &layout);
  void Note(char32_t character, std::size_t times = 1);

  // Chooses the fonts, subsets them and adds them through add; with the round made ahead
  // when it was made of the characters noted (which it then takes). Returns false, with
  // what add returned in *failure, when add failed otherwise than by refusing a font.
  bool Embed(const AddFont &add, int32_t *failure, FontRound *ahead = nullptr);

  // After Embed: how a noted character is drawn.
  const GlyphChoice &Choice(char32_t character) const;
  // After Embed: the space of an embedded font (a cell wide), when it has one.
  bool SpaceGlyph(int32_t font, uint16_t *glyph) const;

  // After Embed: how many of the characters noted (each time it was noted) no font has,
  // and the Debian packages that would cover them, sorted.
  std::size_t Missing() const { return missing_; }
  const std::vector<std::string> &Packages() const { return packages_; }
  // Fonts added to the document.
  int FontsAdded() const { return fontsAdded_; }

private:
  GlyphChoice Measure(int font, uint32_t glyph) const;

  FontFinder &finder_;
  std::unordered_map<char32_t, std::size_t> noted_; // each character, and how often
  std::unordered_map<char32_t, GlyphChoice> choices_;
  std::map<int32_t, uint16_t> spaceGlyphs_; // by the document's number of the font
  // The choices of the Basic Multilingual Plane's characters by character, for speed:
  // 0, or 1 + the index in bmpChoices_.
  std::vector<uint32_t> bmpIndex_;
  std::vector<GlyphChoice> bmpChoices_;
  GlyphChoice courier_; // '?' in Courier
  std::size_t missing_ = 0;
  std::vector<std::string> packages_;
  int fontsAdded_ = 0;
};

} // namespace text2pdf

#endif
