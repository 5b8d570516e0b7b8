// pdf_string.h - bytes as a PDF literal string
#ifndef TEXT2PDF_PDF_STRING_H
#define TEXT2PDF_PDF_STRING_H

#include <string>
#include <string_view>

namespace text2pdf {

// Appends the bytes to out as a literal string, "(...)": a backslash before ( ) and \, a
// control (below 0x20, and 0x7F) as a three-digit octal escape, any other byte as it is.
void AppendPdfString(std::string &out, std::string_view bytes);

// The same, then " Tj\n": the operator that shows the string.
void AppendShowText(std::string &out, std::string_view bytes);

// Appends characters as a PDF text string: UTF-16BE after its byte-order mark, in hex,
// "<FEFF...>".
void AppendTextString(std::string &out, std::u32string_view characters);

// Appends a number given in thousandths as a PDF number, in no locale's form: "12",
// "14.4", "-0.125".
void AppendNumber(std::string &out, long thousandths);

} // namespace text2pdf

#endif
