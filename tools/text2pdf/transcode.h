// transcode.h - text in other encodings turned into UTF-8 through iconv
#ifndef TEXT2PDF_TRANSCODE_H
#define TEXT2PDF_TRANSCODE_H

#include <string>
#include <string_view>

namespace text2pdf {

// Whether iconv knows the encoding (as a source to turn into UTF-8).
bool EncodingKnown(const char *encoding);

enum class Transcoded {
  kUnchanged,       // the text is UTF-8 already: nothing was written
  kConverted,       // *utf8 holds the text in UTF-8
  kUnknownEncoding, // iconv does not know the encoding
};

// Turns text in the named encoding (any name iconv knows) into UTF-8 in *utf8. With no
// encoding (nullptr), text that begins with a UTF-16 byte-order mark is taken as UTF-16 in
// that byte order (the mark itself is dropped); any other text is left as it is. Bytes
// that are not valid in the encoding become '?'. Memory running out shows as
// std::bad_alloc.
Transcoded ToUtf8(const char *encoding, std::string_view text, std::string *utf8);

} // namespace text2pdf

#endif
