// font_libraries.h - the functions of the font libraries (fontconfig, HarfBuzz and its
// subsetter), which the command loads the first time it needs one of them rather than when
// it starts: a text that needs no font never loads them, and one that does loads them on the
// fonts' thread, beside the reading of the input (they and what they bring, a dozen
// libraries, take about a millisecond to load).
#ifndef TEXT2PDF_FONT_LIBRARIES_H
#define TEXT2PDF_FONT_LIBRARIES_H

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

namespace text2pdf {

#define TEXT2PDF_FONTCONFIG_FUNCTIONS(X)                                                           \
  X(FcCharSetCopy)                                                                                 \
  X(FcCharSetDestroy)                                                                              \
  X(FcCharSetHasChar)                                                                              \
  X(FcConfigBuildFonts)                                                                            \
  X(FcConfigCreate)                                                                                \
  X(FcConfigDestroy)                                                                               \
  X(FcConfigGetCacheDirs)                                                                          \
  X(FcConfigParseAndLoad)                                                                          \
  X(FcConfigSubstitute)                                                                            \
  X(FcDefaultSubstitute)                                                                           \
  X(FcFontSetDestroy)                                                                              \
  X(FcFontSort)                                                                                    \
  X(FcInitLoadConfigAndFonts)                                                                      \
  X(FcNameParse)                                                                                   \
  X(FcPatternDestroy)                                                                              \
  X(FcPatternGetBool)                                                                              \
  X(FcPatternGetCharSet)                                                                           \
  X(FcPatternGetInteger)                                                                           \
  X(FcPatternGetString)                                                                            \
  X(FcStrListDone)                                                                                 \
  X(FcStrListNext)

// Those of HarfBuzz itself and of its subsetter, found through the subsetter's library.
#define TEXT2PDF_HARFBUZZ_FUNCTIONS(X)                                                             \
  X(hb_blob_create)                                                                                \
  X(hb_blob_create_from_file_or_fail)                                                              \
  X(hb_blob_destroy)                                                                               \
  X(hb_blob_get_data)                                                                              \
  X(hb_blob_get_length)                                                                            \
  X(hb_face_builder_add_table)                                                                     \
  X(hb_face_builder_create)                                                                        \
  X(hb_face_create)                                                                                \
  X(hb_face_destroy)                                                                               \
  X(hb_face_get_glyph_count)                                                                       \
  X(hb_face_get_table_tags)                                                                        \
  X(hb_face_get_upem)                                                                              \
  X(hb_face_reference_blob)                                                                        \
  X(hb_face_reference_table)                                                                       \
  X(hb_font_create)                                                                                \
  X(hb_font_destroy)                                                                               \
  X(hb_font_get_glyph_extents)                                                                     \
  X(hb_font_get_glyph_h_advance)                                                                   \
  X(hb_font_get_nominal_glyph)                                                                     \
  X(hb_map_get)                                                                                    \
  X(hb_map_has)                                                                                    \
  X(hb_ot_name_get_utf16)                                                                          \
  X(hb_set_add)                                                                                    \
  X(hb_set_allocation_successful)                                                                  \
  X(hb_subset_input_create_or_fail)                                                                \
  X(hb_subset_input_destroy)                                                                       \
  X(hb_subset_input_glyph_set)                                                                     \
  X(hb_subset_input_set)                                                                           \
  X(hb_subset_input_set_flags)                                                                     \
  X(hb_subset_plan_create_or_fail)                                                                 \
  X(hb_subset_plan_destroy)                                                                        \
  X(hb_subset_plan_execute_or_fail)                                                                \
  X(hb_subset_plan_old_to_new_glyph_mapping)

struct FontconfigFunctions {
#define TEXT2PDF_FONT_FUNCTION(name) decltype(&::name) name = nullptr;
  TEXT2PDF_FONTCONFIG_FUNCTIONS(TEXT2PDF_FONT_FUNCTION)
};
struct HarfBuzzFunctions {
  TEXT2PDF_HARFBUZZ_FUNCTIONS(TEXT2PDF_FONT_FUNCTION)
#undef TEXT2PDF_FONT_FUNCTION
};

// Each loads its library once, whichever thread asks first (the others wait for it): true
// when every function was found. The two can load at once on two threads (fontconfig's
// loading of its configuration, which comes next, takes longest). Without them the command
// has no fonts but Courier.
bool FontconfigLoaded();
bool HarfBuzzLoaded();
inline bool FontLibrariesLoaded() {
  return FontconfigLoaded() && HarfBuzzLoaded();
}

// The functions, loading their library at the first call; use them only once its *Loaded()
// said true (every use of a font follows a look that found one).
const FontconfigFunctions &Fontconfig();
const HarfBuzzFunctions &HarfBuzz();

} // namespace text2pdf

#endif
