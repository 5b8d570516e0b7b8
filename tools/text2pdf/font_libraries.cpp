// font_libraries.cpp - the font libraries loaded at their first use.
#include "font_libraries.h"

#include <dlfcn.h>
#include <mutex>

namespace text2pdf {

namespace {

// The names of the libraries as the system installs them for programs (their sonames): the
// versions that the command is built against.
constexpr const char kFontconfigLibrary[] = "libfontconfig.so.1";
constexpr const char kSubsetLibrary[] = "libharfbuzz-subset.so.0";

struct Libraries {
  std::once_flag once;
  bool loaded = false;
  FontFunctions functions;
};

Libraries &TheLibraries() {
  static Libraries libraries;
  return libraries;
}

// The libraries stay loaded until the process ends: fonts, faces and blobs made with them live
// as long as the run.
bool Load(FontFunctions &f) {
  void *fontconfig = dlopen(kFontconfigLibrary, RTLD_NOW | RTLD_LOCAL);
  void *subset = dlopen(kSubsetLibrary, RTLD_NOW | RTLD_LOCAL);
  if (fontconfig == nullptr || subset == nullptr) return false;
  bool found = true;
#define TEXT2PDF_FIND(from, name)                                                                  \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(from, #name));                                 \
  found = found && f.name != nullptr;
#define TEXT2PDF_FIND_FONTCONFIG(name) TEXT2PDF_FIND(fontconfig, name)
#define TEXT2PDF_FIND_HARFBUZZ(name) TEXT2PDF_FIND(subset, name)
  TEXT2PDF_FONTCONFIG_FUNCTIONS(TEXT2PDF_FIND_FONTCONFIG)
  TEXT2PDF_HARFBUZZ_FUNCTIONS(TEXT2PDF_FIND_HARFBUZZ)
#undef TEXT2PDF_FIND_HARFBUZZ
#undef TEXT2PDF_FIND_FONTCONFIG
#undef TEXT2PDF_FIND
  return found;
}

} // namespace

bool FontLibrariesLoaded() {
  Libraries &libraries = TheLibraries();
  std::call_once(libraries.once, [&libraries] { libraries.loaded = Load(libraries.functions); });
  return libraries.loaded;
}

const FontFunctions &Fonts() {
  FontLibrariesLoaded(); // once loaded, a look at a flag; and it orders this thread after the load
  return TheLibraries().functions;
}

} // namespace text2pdf
