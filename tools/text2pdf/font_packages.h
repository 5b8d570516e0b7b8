// font_packages.h - which Debian font package would cover a character
//
// When no installed font has a character, the command names the package a user could
// install to print it. Debian's Noto packages split the world's scripts into the CJK
// collection and the rest; symbols and pictographs (arrows, technical and dingbat
// symbols, emoji) are best covered by an outline font of symbols, since Debian's colour
// emoji font has no outlines a PDF can embed.
#ifndef TEXT2PDF_FONT_PACKAGES_H
#define TEXT2PDF_FONT_PACKAGES_H

namespace text2pdf {

// The package, or nullptr for characters no font package is for: private-use and
// unassigned code points.
const char *FontPackageFor(char32_t character);

} // namespace text2pdf

#endif
