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

void AppendShowText(std::string &out, std::string_view bytes) {
  AppendPdfString(out, bytes);
  out += " Tj\n";
}

} // namespace text2pdf
