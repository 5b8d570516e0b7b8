// font_libraries.cpp - the font libraries loaded at their first use.
#include "font_libraries.h"

#include <dlfcn.h>
#include <mutex>

namespace text2pdf {

namespace {

// The names of the libraries as the system installs them for programs (their sonames): the
// versions that the command is built against. HarfBuzz's own functions are found through
// its subsetter's library, which loads it.
constexpr const char kFontconfigLibrary[] = "libfontconfig.so.1";
constexpr const char kSubsetLibrary[] = "libharfbuzz-subset.so.0";

template <class Functions> struct Library {
  std::once_flag once;
  bool loaded = false;
  Functions functions;
};

Library<FontconfigFunctions> &TheFontconfig() {
  static Library<FontconfigFunctions> library;
  return library;
}

Library<HarfBuzzFunctions> &TheHarfBuzz() {
  static Library<HarfBuzzFunctions> library;
  return library;
}

#define TEXT2PDF_FIND(name)                                                                        \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(handle, #name));                               \
  found = found && f.name != nullptr;

// The libraries stay loaded until the process ends: fonts, faces and blobs made with them live
// as long as the run.
bool Load(FontconfigFunctions &f) {
  void *handle = dlopen(kFontconfigLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  bool found = true;
  TEXT2PDF_FONTCONFIG_FUNCTIONS(TEXT2PDF_FIND)
  return found;
}

bool Load(HarfBuzzFunctions &f) {
  void *handle = dlopen(kSubsetLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  bool found = true;
  TEXT2PDF_HARFBUZZ_FUNCTIONS(TEXT2PDF_FIND)
  return found;
}

#undef TEXT2PDF_FIND

template <class Functions> bool Loaded(Library<Functions> &library) {
  std::call_once(library.once, [&library] { library.loaded = Load(library.functions); });
  return library.loaded;
}

} // namespace

bool FontconfigLoaded() {
  return Loaded(TheFontconfig());
}

bool HarfBuzzLoaded() {
  return Loaded(TheHarfBuzz());
}

// Once loaded, a look at a flag; and it orders the calling thread after the load.
const FontconfigFunctions &Fontconfig() {
  FontconfigLoaded();
  return TheFontconfig().functions;
}

const HarfBuzzFunctions &HarfBuzz() {
  HarfBuzzLoaded();
  return TheHarfBuzz().functions;
}

} // namespace text2pdf
