// font_subset.cpp - HarfBuzz's subsetter and font functions for the tests.
#include "fonts/font_subset.h"

#include <hb-subset.h>
#include <hb.h>

namespace velk::test {

// Makes font subsets and answers questions about glyphs through HarfBuzz, with fonts passed around
// as strings of file bytes. SubsetFont reads a font file and returns a new font's bytes; the
// functions after it open a temporary face over such bytes and release it before returning, so no
// state is kept between calls.
const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kNotoSansCjk[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

namespace {

// Uses up the caller's reference to the blob, so the bytes are copied out before it is released.
std::string BlobBytes(hb_blob_t *blob) {
  unsigned length = 0;
  const char *data = hb_blob_get_data(blob, &length);
  std::string bytes(data ? data : "", data ? length : 0);
  hb_blob_destroy(blob);
  return bytes;
}

// The blob borrows the string's memory, so font must outlive the face. The face holds its own
// reference to the blob.
hb_face_t *FaceOf(const std::string &font) {
  hb_blob_t *blob = hb_blob_create(font.data(), static_cast<unsigned>(font.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t *face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  return face;
}

// The buffer serves just as a UTF-8 decoder: it is never shaped, so codepoint still holds Unicode
// values, not glyph ids.
std::vector<hb_codepoint_t> CodePoints(const std::string &utf8) {
  hb_buffer_t *buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, utf8.data(), static_cast<int>(utf8.size()), 0, -1);
  unsigned n = 0;
  hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &n);
  std::vector<hb_codepoint_t> cps;
  for (unsigned i = 0; i < n; ++i) cps.push_back(info[i].codepoint);
  hb_buffer_destroy(buffer);
  return cps;
}

} // namespace

std::string SubsetFont(const std::string &path, unsigned face, const std::string &utf8) {
  hb_blob_t *blob = hb_blob_create_from_file(path.c_str());
  hb_face_t *f = hb_face_create(blob, face);
  hb_blob_destroy(blob);
  hb_subset_input_t *input = hb_subset_input_create_or_fail();
  hb_set_t *unicodes = hb_subset_input_unicode_set(input);
  for (hb_codepoint_t cp : CodePoints(utf8)) hb_set_add(unicodes, cp);
  // Glyphs are renumbered by default, so ids from the source font don't fit the subset.
  hb_face_t *subset = hb_subset_or_fail(f, input);
  hb_subset_input_destroy(input);
  hb_face_destroy(f);
  if (subset == nullptr) return "";
  std::string bytes = BlobBytes(hb_face_reference_blob(subset));
  hb_face_destroy(subset);
  return bytes;
}

std::vector<uint16_t> NominalGlyphs(const std::string &font, const std::string &utf8) {
  hb_face_t *face = FaceOf(font);
  hb_font_t *f = hb_font_create(face);
  std::vector<uint16_t> glyphs;
  for (hb_codepoint_t cp : CodePoints(utf8)) {
    hb_codepoint_t glyph = 0;
    // An unmapped code point leaves glyph at 0, keeping one entry per code point.
    hb_font_get_nominal_glyph(f, cp, &glyph);
    glyphs.push_back(static_cast<uint16_t>(glyph));
  }
  hb_font_destroy(f);
  hb_face_destroy(face);
  return glyphs;
}

GlyphBox GlyphExtents(const std::string &font, uint16_t glyph) {
  hb_face_t *face = FaceOf(font);
  hb_font_t *f = hb_font_create(face);
  hb_glyph_extents_t e{};
  hb_font_get_glyph_extents(f, glyph, &e);
  // HarfBuzz measures height downwards from the top, as a negative number: y_bearing 1400 and
  // height -1420 give yMin -20, yMax 1400.
  GlyphBox box{e.x_bearing, e.y_bearing + e.height, e.x_bearing + e.width, e.y_bearing,
               static_cast<int>(hb_font_get_glyph_h_advance(f, glyph))};
  hb_font_destroy(f);
  hb_face_destroy(face);
  return box;
}

int UnitsPerEm(const std::string &font) {
  hb_face_t *face = FaceOf(font);
  const int upem = static_cast<int>(hb_face_get_upem(face));
  hb_face_destroy(face);
  return upem;
}

int GlyphCount(const std::string &font) {
  hb_face_t *face = FaceOf(font);
  const int n = static_cast<int>(hb_face_get_glyph_count(face));
  hb_face_destroy(face);
  return n;
}

} // namespace velk::test
