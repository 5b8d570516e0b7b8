// The Debian package named for characters no installed font has: one case per block
// edge that matters, and the code points no package is for.
#include <gtest/gtest.h>

#include <string>

#include "font_packages.h"

namespace {

TEST(FontPackages, PackageForEachKindOfCharacter) {
  struct {
    char32_t character;
    const char *package; // nullptr: none
  } cases[] = {
      {0x4E00, "fonts-noto-cjk"},  {0x9FFF, "fonts-noto-cjk"},  {0x3042, "fonts-noto-cjk"},
      {0xAC00, "fonts-noto-cjk"},  {0x1100, "fonts-noto-cjk"},  {0xFF21, "fonts-noto-cjk"},
      {0x3000, "fonts-noto-cjk"},  {0x20000, "fonts-noto-cjk"}, {0x2E80, "fonts-noto-cjk"},
      {0x1F600, "fonts-symbola"},  {0x1F9FF, "fonts-symbola"},  {0x2603, "fonts-symbola"},
      {0x2192, "fonts-symbola"},   {0x1D11E, "fonts-symbola"},  {0x0627, "fonts-noto-core"},
      {0x05D0, "fonts-noto-core"}, {0x0915, "fonts-noto-core"}, {0x0E01, "fonts-noto-core"},
      {0x10D0, "fonts-noto-core"}, {0x1200, "fonts-noto-core"}, {0x13A0, "fonts-noto-core"},
      {0xE000, nullptr},           {0xF8FF, nullptr},           {0x10FFFD, nullptr},
      {0x0378, nullptr},           {0x110000, nullptr},
  };
  for (const auto &c : cases) {
    const char *got = text2pdf::FontPackageFor(c.character);
    EXPECT_EQ(std::string(got ? got : "none"), std::string(c.package ? c.package : "none"))
        << std::hex << static_cast<unsigned long>(c.character);
  }
}

} // namespace
