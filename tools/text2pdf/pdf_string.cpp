// pdf_string.cpp - bytes as a PDF literal string
#include "pdf_string.h"

#include <cstdio>

namespace text2pdf {

void AppendPdfString(std::string &out, std::string_view bytes) {
  out += '(';
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += byte;
    } else if (c < 0x20 || c == 0x7F) {
      const char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                             static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.append(octal, sizeof octal);
    } else {
      out += byte;
    }
  }
  out += ')';
}

void AppendTextString(std::string &out, std::u32string_view characters) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto unit = [&out](unsigned u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(u >> shift) & 0xF];
  };
  out += "<FEFF";
  for (char32_t c : characters) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  out += '>';
}

void AppendNumber(std::string &out, long thousandths) {
  const char *sign = thousandths < 0 ? "-" : "";
  const long milli = thousandths < 0 ? -thousandths : thousandths;
  const long whole = milli / 1000, fraction = milli % 1000;
  char text[48];
  if (fraction == 0) {
    std::snprintf(text, sizeof text, "%s%ld", sign, whole);
  } else if (fraction % 100 == 0) {
    std::snprintf(text, sizeof text, "%s%ld.%ld", sign, whole, fraction / 100);
  } else if (fraction % 10 == 0) {
    std::snprintf(text, sizeof text, "%s%ld.%02ld", sign, whole, fraction / 10);
  } else {
    std::snprintf(text, sizeof text, "%s%ld.%03ld", sign, whole, fraction);
  }
  out += text;
}

void AppendShowText(std::string &out, std::string_view bytes) {
  AppendPdfString(out, bytes);
  out += " Tj\n";
}

} // namespace text2pdf
