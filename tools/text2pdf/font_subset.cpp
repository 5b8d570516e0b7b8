// font_subset.cpp - HarfBuzz's subsetter, through a plan so that the glyph map is known
//
// Without layout tables the subsetter adds no glyph by substitution closure: the subset
// holds the glyphs asked for, .notdef and composite components only.
//
// A caller may give glyphs advances of their own (the cells they are drawn in): the
// subset's horizontal metrics are then written anew, one full entry for every glyph.
//
// The subset's names are the original's, its PostScript name marked as a subset's the
// way PDF readers expect: six capital letters and a plus sign in front ("ABCDEF+Name"),
// the letters drawn from the glyphs kept, so that two different subsets of one font in
// one document are told apart and the same subset is named the same every time.
#include "font_subset.h"
#include "font_libraries.h"

#include <hb-ot.h>
#include <hb-subset.h>

#include <algorithm>
#include <string>

namespace text2pdf {

namespace {

// Tables of no use to a PDF reader drawing one glyph to a cell. The subsetter drops some
// of these on its own; naming them all keeps that independent of its version.
constexpr hb_tag_t kDroppedTables[] = {
    HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
    HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'),
    HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'),
    HB_TAG('k', 'e', 'r', 'x'), HB_TAG('f', 'e', 'a', 't'), HB_TAG('t', 'r', 'a', 'k'),
    HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'), HB_TAG('V', 'O', 'R', 'G'),
    HB_TAG('f', 'v', 'a', 'r'), HB_TAG('g', 'v', 'a', 'r'), HB_TAG('a', 'v', 'a', 'r'),
    HB_TAG('c', 'v', 'a', 'r'), HB_TAG('H', 'V', 'A', 'R'), HB_TAG('V', 'V', 'A', 'R'),
    HB_TAG('M', 'V', 'A', 'R'), HB_TAG('S', 'T', 'A', 'T'), HB_TAG('h', 'd', 'm', 'x'),
    HB_TAG('L', 'T', 'S', 'H'), HB_TAG('V', 'D', 'M', 'X'), HB_TAG('P', 'C', 'L', 'T'),
    HB_TAG('D', 'S', 'I', 'G'), HB_TAG('C', 'O', 'L', 'R'), HB_TAG('C', 'P', 'A', 'L'),
    HB_TAG('C', 'B', 'D', 'T'), HB_TAG('C', 'B', 'L', 'C'), HB_TAG('E', 'B', 'D', 'T'),
    HB_TAG('E', 'B', 'L', 'C'), HB_TAG('E', 'B', 'S', 'C'), HB_TAG('s', 'b', 'i', 'x'),
    HB_TAG('S', 'V', 'G', ' '),
};

// A name of the face in UTF-16, empty when it has none.
std::u16string FaceName(hb_face_t *face, hb_ot_name_id_t id) {
  unsigned none = 0;
  const unsigned length =
      HarfBuzz().hb_ot_name_get_utf16(face, id, HB_LANGUAGE_INVALID, &none, nullptr);
  if (length == 0) return std::u16string();
  std::u16string text(length + 1, u'\0');
  unsigned room = length + 1;
  HarfBuzz().hb_ot_name_get_utf16(face, id, HB_LANGUAGE_INVALID, &room,
                                  reinterpret_cast<uint16_t *>(&text[0]));
  text.resize(room);
  return text;
}

// A name table (format 0) of Windows Unicode records in English, for the names given.
std::string NameTable(const std::vector<std::pair<uint16_t, std::u16string>> &names) {
  std::string table, strings;
  auto u16 = [](std::string &out, unsigned v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  };
  u16(table, 0);
  u16(table, static_cast<unsigned>(names.size()));
  u16(table, static_cast<unsigned>(6 + 12 * names.size()));
  for (const auto &[id, text] : names) {
    const std::size_t length = std::min<std::size_t>(text.size(), 0x7FFF);
    u16(table, 3);     // Windows
    u16(table, 1);     // Unicode BMP
    u16(table, 0x409); // English
    u16(table, id);
    u16(table, static_cast<unsigned>(length * 2));
    u16(table, static_cast<unsigned>(strings.size()));
    for (std::size_t i = 0; i < length; i++) u16(strings, text[i]);
  }
  return table + strings;
}

uint16_t U16(const char *p) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                               static_cast<unsigned char>(p[1]));
}
void PutU16(std::string &out, unsigned v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// New horizontal header and metrics for the subset with the advances given (new glyph,
// font units), the others as they were. False when the subset's tables are not as the
// format says.
bool NewMetrics(hb_face_t *subset, const std::vector<std::pair<uint32_t, uint32_t>> &advances,
                std::string *hhea, std::string *hmtx) {
  hb_blob_t *hheaBlob = HarfBuzz().hb_face_reference_table(subset, HB_TAG('h', 'h', 'e', 'a'));
  hb_blob_t *hmtxBlob = HarfBuzz().hb_face_reference_table(subset, HB_TAG('h', 'm', 't', 'x'));
  unsigned hheaLength = 0, hmtxLength = 0;
  const char *h = HarfBuzz().hb_blob_get_data(hheaBlob, &hheaLength);
  const char *m = HarfBuzz().hb_blob_get_data(hmtxBlob, &hmtxLength);
  const unsigned glyphs = HarfBuzz().hb_face_get_glyph_count(subset);
  bool ok = h != nullptr && m != nullptr && hheaLength >= 36 && glyphs > 0;
  const unsigned metrics = ok ? U16(h + 34) : 0;
  ok = ok && metrics >= 1 && metrics <= glyphs &&
       hmtxLength >= 4u * metrics + 2u * (glyphs - metrics);
  if (ok) {
    std::vector<unsigned> advance(glyphs), bearing(glyphs);
    for (unsigned g = 0; g < glyphs; g++) {
      advance[g] = U16(m + 4 * (g < metrics ? g : metrics - 1));
      bearing[g] = g < metrics ? U16(m + 4 * g + 2) : U16(m + 4 * metrics + 2 * (g - metrics));
    }
    for (const auto &[glyph, width] : advances) {
      if (glyph < glyphs) advance[glyph] = std::min(width, 0xFFFFu);
    }
    hmtx->clear();
    unsigned widest = 0;
    for (unsigned g = 0; g < glyphs; g++) {
      PutU16(*hmtx, advance[g]);
      PutU16(*hmtx, bearing[g]);
      widest = std::max(widest, advance[g]);
    }
    hhea->assign(h, hheaLength);
    (*hhea)[10] = static_cast<char>(widest >> 8); // advanceWidthMax
    (*hhea)[11] = static_cast<char>(widest & 0xFF);
    (*hhea)[34] = static_cast<char>(glyphs >> 8); // numberOfHMetrics
    (*hhea)[35] = static_cast<char>(glyphs & 0xFF);
  }
  HarfBuzz().hb_blob_destroy(hheaBlob);
  HarfBuzz().hb_blob_destroy(hmtxBlob);
  return ok;
}

// The subset with its names replaced: the family, style and full name as the original
// has them, the PostScript name with the subset's tag in front; and with the advances
// given (new glyph, font units), if any. Null when the face could not be made.
hb_blob_t *FinishedSubset(hb_face_t *original, hb_face_t *made, const std::vector<uint32_t> &glyphs,
                          const std::vector<std::pair<uint32_t, uint32_t>> &advances) {
  // The subsetter's face lists no tables: read them back from its file.
  hb_blob_t *file = HarfBuzz().hb_face_reference_blob(made);
  hb_face_t *subset = HarfBuzz().hb_face_create(file, 0);
  HarfBuzz().hb_blob_destroy(file);
  std::u16string postscript = FaceName(original, HB_OT_NAME_ID_POSTSCRIPT_NAME);
  if (postscript.empty()) postscript = u"Font";
  // FNV-1a over the name and the glyphs, written as six capital letters.
  uint64_t hash = 0xCBF29CE484222325u;
  auto mix = [&hash](uint32_t v) {
    for (int i = 0; i < 4; i++) {
      hash ^= (v >> (8 * i)) & 0xFF;
      hash *= 0x100000001B3u;
    }
  };
  for (char16_t c : postscript) mix(c);
  for (uint32_t g : glyphs) mix(g);
  std::u16string tagged;
  for (int i = 0; i < 6; i++) {
    tagged += static_cast<char16_t>(u'A' + hash % 26);
    hash /= 26;
  }
  tagged += u'+';
  tagged += postscript;
  std::vector<std::pair<uint16_t, std::u16string>> names;
  for (hb_ot_name_id_t id :
       {HB_OT_NAME_ID_FONT_FAMILY, HB_OT_NAME_ID_FONT_SUBFAMILY, HB_OT_NAME_ID_FULL_NAME}) {
    std::u16string text = FaceName(original, id);
    if (!text.empty()) names.emplace_back(static_cast<uint16_t>(id), std::move(text));
  }
  names.emplace_back(static_cast<uint16_t>(HB_OT_NAME_ID_POSTSCRIPT_NAME), tagged);
  const std::string table = NameTable(names);
  std::string hhea, hmtx;
  const bool metrics = !advances.empty();
  if (metrics && !NewMetrics(subset, advances, &hhea, &hmtx)) {
    HarfBuzz().hb_face_destroy(subset);
    return nullptr;
  }

  hb_face_t *builder = HarfBuzz().hb_face_builder_create();
  hb_tag_t tags[64];
  unsigned start = 0, count = 64;
  bool ok = true;
  for (;;) {
    count = 64;
    HarfBuzz().hb_face_get_table_tags(subset, start, &count, tags);
    if (count == 0) break;
    for (unsigned i = 0; i < count; i++) {
      if (tags[i] == HB_TAG('n', 'a', 'm', 'e')) continue;
      if (metrics &&
          (tags[i] == HB_TAG('h', 'h', 'e', 'a') || tags[i] == HB_TAG('h', 'm', 't', 'x')))
        continue;
      hb_blob_t *blob = HarfBuzz().hb_face_reference_table(subset, tags[i]);
      ok = HarfBuzz().hb_face_builder_add_table(builder, tags[i], blob) && ok;
      HarfBuzz().hb_blob_destroy(blob);
    }
    start += count;
  }
  hb_blob_t *name = HarfBuzz().hb_blob_create(table.data(), static_cast<unsigned>(table.size()),
                                              HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
  ok = HarfBuzz().hb_face_builder_add_table(builder, HB_TAG('n', 'a', 'm', 'e'), name) && ok;
  HarfBuzz().hb_blob_destroy(name);
  if (metrics) {
    for (const auto &[tag, bytes] : {std::make_pair(HB_TAG('h', 'h', 'e', 'a'), &hhea),
                                     std::make_pair(HB_TAG('h', 'm', 't', 'x'), &hmtx)}) {
      hb_blob_t *b = HarfBuzz().hb_blob_create(bytes->data(), static_cast<unsigned>(bytes->size()),
                                               HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
      ok = HarfBuzz().hb_face_builder_add_table(builder, tag, b) && ok;
      HarfBuzz().hb_blob_destroy(b);
    }
  }
  ok = ok && start > 0;
  hb_blob_t *blob = ok ? HarfBuzz().hb_face_reference_blob(builder) : nullptr;
  HarfBuzz().hb_face_destroy(builder);
  HarfBuzz().hb_face_destroy(subset);
  return blob;
}

} // namespace

bool SubsetFont(hb_face_t *face, const std::vector<uint32_t> &glyphs, FontSubset *subset,
                const std::vector<std::pair<uint32_t, uint32_t>> &advances) {
  *subset = FontSubset();
  const unsigned glyphCount = HarfBuzz().hb_face_get_glyph_count(face);
  if (glyphCount == 0) return false;
  for (uint32_t g : glyphs) {
    if (g >= glyphCount) return false;
  }

  hb_subset_input_t *input = HarfBuzz().hb_subset_input_create_or_fail();
  if (!input) return false;
  hb_set_t *keep = HarfBuzz().hb_subset_input_glyph_set(input);
  HarfBuzz().hb_set_add(keep, 0);
  for (uint32_t g : glyphs) HarfBuzz().hb_set_add(keep, g);
  hb_set_t *dropped = HarfBuzz().hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag : kDroppedTables) HarfBuzz().hb_set_add(dropped, tag);
  // No hints, and a CFF font's subroutines written into the outlines that call them: the
  // subset of a large CJK font takes a sixth less work that way (its subroutines need no
  // closure and renumbering, and its hints go as the outlines are flattened anyway) and
  // comes out smaller than with subroutines and hints kept.
  HarfBuzz().hb_subset_input_set_flags(input,
                                       HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_DESUBROUTINIZE);
  const bool inputOk = HarfBuzz().hb_set_allocation_successful(keep) &&
                       HarfBuzz().hb_set_allocation_successful(dropped);

  hb_subset_plan_t *plan =
      inputOk ? HarfBuzz().hb_subset_plan_create_or_fail(face, input) : nullptr;
  HarfBuzz().hb_subset_input_destroy(input);
  if (!plan) return false;
  hb_face_t *result = HarfBuzz().hb_subset_plan_execute_or_fail(plan);
  bool ok = result != nullptr;
  if (ok) {
    const hb_map_t *map = HarfBuzz().hb_subset_plan_old_to_new_glyph_mapping(plan);
    subset->newGlyph.assign(glyphCount, FontSubset::kNoGlyph);
    for (uint32_t old = 0; old < glyphCount; old++) {
      if (HarfBuzz().hb_map_has(map, old)) subset->newGlyph[old] = HarfBuzz().hb_map_get(map, old);
    }
    subset->glyphCount = HarfBuzz().hb_face_get_glyph_count(result);
    std::vector<std::pair<uint32_t, uint32_t>> newAdvances;
    for (const auto &[old, width] : advances) {
      if (old < glyphCount && subset->newGlyph[old] != FontSubset::kNoGlyph)
        newAdvances.emplace_back(subset->newGlyph[old], width);
    }
    hb_blob_t *blob = FinishedSubset(face, result, glyphs, newAdvances);
    unsigned length = 0;
    const char *data = HarfBuzz().hb_blob_get_data(blob, &length);
    ok = blob != nullptr && data != nullptr && length > 0;
    if (ok) subset->bytes.assign(data, data + length);
    HarfBuzz().hb_blob_destroy(blob);
    HarfBuzz().hb_face_destroy(result);
  }
  HarfBuzz().hb_subset_plan_destroy(plan);
  if (!ok) *subset = FontSubset();
  return ok;
}

} // namespace text2pdf
