// font_plan.cpp - fonts chosen, subset and added, until every font taken is one that works
//
// One round finds the font of every noted character, then subsets each font that draws
// any; only when all subsets were made are they added to the document. A font that fails
// on the way is rejected in the finder and the round starts again without it, so at most
// as many rounds are made as the finder has fonts. (A font refused by the document after
// others of the same round were added leaves those in the file unused: the library takes
// fonts that HarfBuzz made, so that does not happen in practice.)
#include "font_plan.h"
#include "font_libraries.h"

#include <cmath>

#include <algorithm>
#include <map>

#include "cell_width.h"
#include "characters.h"
#include "font_packages.h"
#include "font_subset.h"

namespace text2pdf {

constexpr char32_t kReplacement = 0xFFFD;

void FontPlan::Note(char32_t character, std::size_t times) {
  noted_[character] += times;
}

void FontPlan::Note(const Layout &layout) {
  // Counted in a table for the Basic Multilingual Plane first: one step of the map for
  // each character, not for each cell.
  std::vector<std::size_t> counts(layout.characters.empty() ? 0 : 0x10000, 0);
  for (char32_t c : layout.characters) {
    if (c == 0 || c == Layout::kWideTail) continue;
    if (c < 0x10000) {
      counts[c]++;
    } else {
      Note(c);
    }
  }
  for (std::size_t c = 0; c < counts.size(); c++) {
    if (counts[c] != 0) Note(static_cast<char32_t>(c), counts[c]);
  }
  for (const auto &[cell, marks] : layout.marks) {
    for (char32_t m : marks) Note(m);
  }
}

GlyphChoice FontPlan::Measure(int font, uint32_t glyph) const {
  GlyphChoice choice;
  hb_font_t *f = finder_.Font(font);
  const long upem = std::max(1u, HarfBuzz().hb_face_get_upem(finder_.Face(font)));
  // Rounded as the document rounds the widths it writes, so that a run's advance here is
  // the advance readers give it.
  auto thousandths = [upem](long units) {
    return static_cast<int32_t>(std::lround(static_cast<double>(units) * 1000.0 / upem));
  };
  choice.advance = thousandths(HarfBuzz().hb_font_get_glyph_h_advance(f, glyph));
  choice.width = choice.advance;
  // The outline matters only to a glyph with no advance (a mark), which is centred by its
  // ink; finding it takes reading the whole outline, too dear for every glyph of a font.
  hb_glyph_extents_t extents{};
  if (choice.advance <= 0 && HarfBuzz().hb_font_get_glyph_extents(f, glyph, &extents)) {
    choice.inkLeft = thousandths(extents.x_bearing);
    choice.inkWidth = thousandths(extents.width);
  }
  return choice;
}

FontRound MakeRound(FontFinder &finder, std::vector<char32_t> characters) {
  for (;;) {
    // Every character's font and glyph in the original fonts.
    FontRound round;
    const FontHit replacement = finder.Find(kReplacement);
    std::map<int, std::vector<uint32_t>> glyphs;
    round.hits.reserve(characters.size());
    for (char32_t c : characters) {
      FontHit hit = finder.Find(c);
      if (!hit.found()) hit = replacement;
      round.hits.emplace_back(c, hit);
      if (hit.found()) glyphs[hit.font].push_back(hit.glyph);
    }
    // Each glyph is as wide as the cells it is drawn in (the fewest, for a glyph drawn
    // in cells of both widths), so that its box is its cells; marks keep their own.
    for (const auto &[c, hit] : round.hits) {
      const CellKind kind = CellKindOf(c);
      if (!hit.found() || (kind != CellKind::kNarrow && kind != CellKind::kWide)) continue;
      const uint32_t upem = std::max(1u, HarfBuzz().hb_face_get_upem(finder.Face(hit.font)));
      const uint32_t width = (static_cast<uint32_t>(CellsOf(kind)) * 600 * upem + 500) / 1000;
      auto [at, added] = round.widths[hit.font].emplace(hit.glyph, width);
      if (!added) at->second = std::min(at->second, width);
    }
    // And each font's space, one cell wide: spaces between its glyphs go in their run.
    for (auto &[font, list] : glyphs) {
      hb_codepoint_t space = 0;
      if (!HarfBuzz().hb_font_get_nominal_glyph(finder.Font(font), ' ', &space) || space == 0 ||
          space >= HarfBuzz().hb_face_get_glyph_count(finder.Face(font)))
        continue;
      const uint32_t upem = std::max(1u, HarfBuzz().hb_face_get_upem(finder.Face(font)));
      round.spaces[font] = space;
      list.push_back(space);
      round.widths[font][space] = (600 * upem + 500) / 1000;
    }
    // Every font's subset, before any is added.
    bool again = false;
    for (auto &[font, list] : glyphs) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      const std::map<uint32_t, uint32_t> &own = round.widths[font];
      const std::vector<std::pair<uint32_t, uint32_t>> advances(own.begin(), own.end());
      if (!SubsetFont(finder.Face(font), list, &round.subsets[font], advances)) {
        finder.Reject(font);
        again = true;
      }
    }
    if (again) continue;
    round.characters = std::move(characters);
    return round;
  }
}

std::vector<char32_t> CharactersForFonts(std::string_view utf8) {
  std::vector<bool> seen(0x110000, false);
  std::vector<char32_t> found;
  const auto *text = reinterpret_cast<const unsigned char *>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    // ASCII needs no font.
    i += AsciiLength(text + i, utf8.size() - i);
    if (i == utf8.size()) break;
    char32_t c = 0;
    const std::size_t n = Utf8Sequence(text + i, utf8.size() - i, &c);
    i += n != 0 ? n : 1;
    if (n == 0 || c < 0x80 || seen[c] || Windows1252Code(c) != 0) continue;
    const CellKind kind = CellKindOf(c);
    if (kind == CellKind::kNarrow || kind == CellKind::kWide || kind == CellKind::kCombining) {
      seen[c] = true;
      found.push_back(c);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool FontPlan::Embed(const AddFont &add, int32_t *failure, FontRound *ahead) {
  *failure = 0;
  std::vector<char32_t> noted;
  noted.reserve(noted_.size());
  for (const auto &entry : noted_) noted.push_back(entry.first);
  std::sort(noted.begin(), noted.end());
  FontRound round = ahead != nullptr && ahead->characters == noted ? std::move(*ahead)
                                                                   : MakeRound(finder_, noted);
  for (;;) {
    std::map<int, FontSubset> &subsets = round.subsets;
    std::map<int, std::map<uint32_t, uint32_t>> &widths = round.widths;
    bool again = false;
    std::map<int, int32_t> numbers;
    for (auto &[font, subset] : subsets) {
      const int32_t number = add(subset.bytes.data(), subset.bytes.size());
      if (number == kRefused) {
        finder_.Reject(font);
        again = true;
        break;
      }
      if (number < 0) {
        *failure = number;
        return false;
      }
      numbers[font] = number;
      fontsAdded_++;
    }
    if (again) {
      round = MakeRound(finder_, noted);
      continue;
    }

    choices_.clear();
    spaceGlyphs_.clear();
    for (const auto &[font, glyph] : round.spaces)
      spaceGlyphs_[numbers[font]] = static_cast<uint16_t>(subsets[font].NewGlyph(glyph));
    missing_ = 0;
    packages_.clear();
    for (const auto &[c, hit] : round.hits) {
      const bool replaced = !finder_.Find(c).found();
      GlyphChoice choice;
      if (hit.found()) {
        choice = Measure(hit.font, hit.glyph);
        const std::map<uint32_t, uint32_t> &own = widths[hit.font];
        if (const auto w = own.find(hit.glyph); w != own.end()) {
          const long upem = std::max(1u, HarfBuzz().hb_face_get_upem(finder_.Face(hit.font)));
          choice.width = static_cast<int32_t>(
              std::lround(static_cast<double>(w->second) * 1000.0 / static_cast<double>(upem)));
        }
        choice.font = numbers[hit.font];
        choice.glyph = static_cast<uint16_t>(subsets[hit.font].NewGlyph(hit.glyph));
      }
      choice.replaced = replaced;
      choices_[c] = choice;
      if (replaced) {
        missing_ += noted_[c];
        const char *package = FontPackageFor(c);
        if (package != nullptr &&
            std::find(packages_.begin(), packages_.end(), package) == packages_.end())
          packages_.push_back(package);
      }
    }
    std::sort(packages_.begin(), packages_.end());
    bmpIndex_.assign(0x10000, 0);
    bmpChoices_.clear();
    for (const auto &[c, choice] : choices_) {
      if (c >= 0x10000) continue;
      bmpChoices_.push_back(choice);
      bmpIndex_[c] = static_cast<uint32_t>(bmpChoices_.size());
    }
    return true;
  }
}

bool FontPlan::SpaceGlyph(int32_t font, uint16_t *glyph) const {
  const auto found = spaceGlyphs_.find(font);
  if (found == spaceGlyphs_.end()) return false;
  *glyph = found->second;
  return true;
}

const GlyphChoice &FontPlan::Choice(char32_t character) const {
  if (character < 0x10000 && !bmpIndex_.empty()) {
    const uint32_t index = bmpIndex_[character];
    return index != 0 ? bmpChoices_[index - 1] : courier_;
  }
  const auto found = choices_.find(character);
  return found != choices_.end() ? found->second : courier_;
}

} // namespace text2pdf
