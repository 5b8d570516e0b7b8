// font_subset.cpp - HarfBuzz's subsetter, through a plan so that the glyph map is known
//
// Without layout tables the subsetter adds no glyph by substitution closure: the subset
// holds the glyphs asked for, .notdef and composite components only.
#include "font_subset.h"

#include <hb-subset.h>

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

} // namespace

bool SubsetFont(hb_face_t *face, const std::vector<uint32_t> &glyphs, FontSubset *subset) {
  *subset = FontSubset();
  const unsigned glyphCount = hb_face_get_glyph_count(face);
  if (glyphCount == 0) return false;
  for (uint32_t g : glyphs) {
    if (g >= glyphCount) return false;
  }

  hb_subset_input_t *input = hb_subset_input_create_or_fail();
  if (!input) return false;
  hb_set_t *keep = hb_subset_input_glyph_set(input);
  hb_set_add(keep, 0);
  for (uint32_t g : glyphs) hb_set_add(keep, g);
  hb_set_t *dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag : kDroppedTables) hb_set_add(dropped, tag);
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
  const bool inputOk = hb_set_allocation_successful(keep) && hb_set_allocation_successful(dropped);

  hb_subset_plan_t *plan = inputOk ? hb_subset_plan_create_or_fail(face, input) : nullptr;
  hb_subset_input_destroy(input);
  if (!plan) return false;
  hb_face_t *result = hb_subset_plan_execute_or_fail(plan);
  bool ok = result != nullptr;
  if (ok) {
    const hb_map_t *map = hb_subset_plan_old_to_new_glyph_mapping(plan);
    subset->newGlyph.assign(glyphCount, FontSubset::kNoGlyph);
    for (uint32_t old = 0; old < glyphCount; old++) {
      if (hb_map_has(map, old)) subset->newGlyph[old] = hb_map_get(map, old);
    }
    subset->glyphCount = hb_face_get_glyph_count(result);
    hb_blob_t *blob = hb_face_reference_blob(result);
    unsigned length = 0;
    const char *data = hb_blob_get_data(blob, &length);
    ok = data != nullptr && length > 0;
    if (ok) subset->bytes.assign(data, data + length);
    hb_blob_destroy(blob);
    hb_face_destroy(result);
  }
  hb_subset_plan_destroy(plan);
  if (!ok) *subset = FontSubset();
  return ok;
}

} // namespace text2pdf
