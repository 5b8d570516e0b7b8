// pdf_string.cpp - bytes as a PDF literal string
#include "pdf_string.h"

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
  // The digits are written from the end of a small buffer, the fraction's without its
  // trailing zeros: every line of a page sets numbers, and this takes a fraction of the
  // time a formatted print does.
  const unsigned long milli = thousandths < 0 ? 0UL - static_cast<unsigned long>(thousandths)
                                              : static_cast<unsigned long>(thousandths);
  unsigned long whole = milli / 1000, fraction = milli % 1000;
  char text[32];
  char *const end = text + sizeof text;
  char *p = end;
  if (fraction != 0) {
    int digits = 3;
    for (; fraction % 10 == 0; fraction /= 10) digits--;
    for (; digits > 0; digits--, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  if (thousandths < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

void AppendShowText(std::string &out, std::string_view bytes) {
  AppendPdfString(out, bytes);
  out += " Tj\n";
}

} // namespace text2pdf
