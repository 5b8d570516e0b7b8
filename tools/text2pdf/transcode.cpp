// transcode.cpp - text in other encodings turned into UTF-8 through iconv
#include "transcode.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace text2pdf {
namespace {

// Whether the name says UTF-8, for which there is nothing to do.
bool IsUtf8(const char *name) {
  static const char *const kNames[] = {"UTF-8", "UTF8", "utf-8", "utf8"};
  for (const char *utf8 : kNames) {
    if (std::strcmp(name, utf8) == 0) return true;
  }
  return false;
}

// An iconv descriptor from an encoding into UTF-8, closed with the object.
class Converter {
public:
  explicit Converter(const char *encoding) : cd_(iconv_open("UTF-8", encoding)) {}
  ~Converter() {
    if (Open()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool Open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

// How many bytes to skip over a sequence that is not valid in the encoding, to go on at
// the next character: the size of the encoding's code unit, as the encoding itself gives
// it. The letter A takes one unit in every encoding iconv has, so the unit is what a
// second A adds (a byte-order mark that the encoding puts first comes with the first):
// 1 for single-byte and multibyte encodings (which go on at the next byte), 2 for UTF-16
// and UCS-2 in any byte order, 4 for UTF-32, UCS-4 and WCHAR_T. 1 when the encoding
// cannot write the letter.
std::size_t UnitSize(const char *encoding) {
  const iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 1;
  std::size_t lengths[2] = {0, 0};
  for (std::size_t n = 1; n <= 2; n++) {
    char in[2] = {'A', 'A'}, out[64];
    char *inAt = in, *outAt = out;
    std::size_t inLeft = n, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    if (iconv(cd, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &outAt, &outLeft) == static_cast<std::size_t>(-1)) {
      iconv_close(cd);
      return 1;
    }
    lengths[n - 1] = sizeof out - outLeft;
  }
  iconv_close(cd);
  const std::size_t unit = lengths[1] > lengths[0] ? lengths[1] - lengths[0] : 1;
  return unit <= 4 ? unit : 1;
}

Transcoded Convert(const char *encoding, std::string_view text, std::string *utf8) {
  Converter converter(encoding);
  if (!converter.Open()) return Transcoded::kUnknownEncoding;
  const std::size_t skip = UnitSize(encoding);
  std::string &out = *utf8;
  out.assign(text.size() < (out.max_size() - 64) / 2 ? text.size() * 2 + 64 : out.max_size(), '\0');
  char *inAt = const_cast<char *>(text.data());
  std::size_t inLeft = text.size();
  std::size_t used = 0;
  for (;;) {
    // The text, then the call that ends it (for encodings that shift between states).
    const bool flushing = inLeft == 0;
    char *outAt = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t done = flushing ? iconv(converter.get(), nullptr, nullptr, &outAt, &outLeft)
                                      : iconv(converter.get(), &inAt, &inLeft, &outAt, &outLeft);
    const int failure = errno;
    used = static_cast<std::size_t>(outAt - out.data());
    if (done != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      continue;
    }
    if (failure == E2BIG || outLeft == 0) {
      out.resize(out.size() * 2);
      continue;
    }
    if (flushing) break;
    // A byte sequence that is not valid (EILSEQ) or cut short at the end (EINVAL): one '?'
    // for one code unit, and on after it.
    out[used++] = '?';
    if (inLeft <= skip) {
      inLeft = 0;
    } else {
      inAt += skip;
      inLeft -= skip;
    }
  }
  out.resize(used);
  return Transcoded::kConverted;
}

} // namespace

bool EncodingKnown(const char *encoding) {
  return IsUtf8(encoding) || Converter(encoding).Open();
}

Transcoded ToUtf8(const char *encoding, std::string_view text, std::string *utf8) {
  if (encoding == nullptr) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    if (text.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
      return Convert(bytes[0] == 0xFF ? "UTF-16LE" : "UTF-16BE", text.substr(2), utf8);
    return Transcoded::kUnchanged;
  }
  if (IsUtf8(encoding)) return Transcoded::kUnchanged;
  return Convert(encoding, text, utf8);
}

} // namespace text2pdf
