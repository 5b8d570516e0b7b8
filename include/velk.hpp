// velk.hpp - the VELK library for C++ callers: a header over velk.h, nothing to link but
// the library itself.
//
// velk::Document owns one document: it makes it (VELK_Init) and releases it (VELK_Done)
// when it goes out of scope. It can be moved, never copied, since two owners would release
// the document twice. Texts are std::string_view; every call returns what the library
// returns, as velk::Result.
//
// Results, not exceptions. The library itself is built without exceptions and nothing may
// be thrown through its C functions; a failure is a value there. This header keeps it a
// value: each call is noexcept and returns a velk::Result (an enum class, so that a result
// is never mistaken for a count or a size and must be compared by name), and a document
// that could not be made is an empty velk::Document that tests false. So it works the same
// in code built with -fno-exceptions, and a caller that wants exceptions can throw its own
// from the results where it knows what they mean. Where the C function takes a
// NUL-terminated text, a std::string_view is copied first (into a buffer on the stack
// when short, else on the heap); a text that holds a zero byte is taken up to it, as the
// C function takes it.
//
// Threads: as for velk.h; a velk::Document is one document, so calls on it must not
// overlap.
#ifndef VELK_HPP
#define VELK_HPP

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "velk.h"

namespace velk {

// What a call did: the VELK_ codes of velk.h.
enum class Result : std::int32_t {
  kOk = VELK_OK,
  kHandle = VELK_ERR_HANDLE, // handle rejected, no memory, or text while drawing paths
  kNoPage = VELK_ERR_NO_PAGE,
  kMode = VELK_ERR_MODE,
  kBoxEmpty = VELK_ERR_BOX_EMPTY,
  kBoxPlace = VELK_ERR_BOX_PLACE,
  kBoxText = VELK_ERR_BOX_TEXT,
  kRange = VELK_ERR_RANGE,            // a size or position not finite or outside its range
  kFont = VELK_ERR_FONT,              // not a font file that can be embedded
  kFontNumber = VELK_ERR_FONT_NUMBER, // no added font has that number, or none is selected
  kGlyph = VELK_ERR_GLYPH,            // a glyph number outside the font
  kText = VELK_ERR_TEXT,              // a text that is not UTF-8
};

// Whether the call succeeded: `if (!velk::Ok(doc.NewLine())) ...`.
constexpr bool Ok(Result result) noexcept {
  return result == Result::kOk;
}

// What a result means, for messages.
constexpr const char *Describe(Result result) noexcept {
  switch (result) {
  case Result::kOk:
    return "done";
  case Result::kHandle:
    return "the document was rejected or memory ran out";
  case Result::kNoPage:
    return "no page has been started";
  case Result::kMode:
    return "not allowed in the page's current content mode";
  case Result::kBoxEmpty:
    return "the text box's text is empty";
  case Result::kBoxPlace:
    return "the text box could not be placed";
  case Result::kBoxText:
    return "the text box's text could not be appended";
  case Result::kRange:
    return "a size or position outside its range";
  case Result::kFont:
    return "not a font file that can be embedded";
  case Result::kFontNumber:
    return "no added font has that number, or none is selected";
  case Result::kGlyph:
    return "a glyph number outside the font";
  case Result::kText:
    return "a text that is not UTF-8";
  }
  return "an unknown result";
}

namespace detail {

inline Result ToResult(std::int32_t code) noexcept {
  return static_cast<Result>(code);
}

// A std::string_view as a NUL-terminated text for the C functions: on the stack when it
// is short, else on the heap; c_str() is nullptr when the heap had no room.
class CText {
public:
  explicit CText(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (n < sizeof small_) {
      text_ = small_;
    } else {
      heap_ = static_cast<char *>(std::malloc(n + 1));
      text_ = heap_;
      if (text_ == nullptr) return;
    }
    if (n > 0) std::memcpy(text_, text.data(), n);
    text_[n] = '\0';
  }
  ~CText() { std::free(heap_); }
  CText(const CText &) = delete;
  CText &operator=(const CText &) = delete;
  const char *c_str() const noexcept { return text_; }

private:
  char small_[256];
  char *heap_ = nullptr;
  char *text_ = nullptr;
};

} // namespace detail

// One document and everything in it, released with it.
class Document {
public:
  // Makes a new document (VELK_Init); an empty one, testing false, when memory ran out.
  Document() noexcept : doc_(VELK_Init()) {}
  // Takes over a handle from VELK_Init (nullptr: empty).
  explicit Document(VELK_Document *doc) noexcept : doc_(doc) {}
  ~Document() { VELK_Done(doc_); }

  Document(Document &&other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
  Document &operator=(Document &&other) noexcept {
    if (this != &other) {
      VELK_Done(doc_);
      doc_ = std::exchange(other.doc_, nullptr);
    }
    return *this;
  }
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;

  // Whether there is a document (VELK_Init succeeded, and it was not moved away).
  explicit operator bool() const noexcept { return doc_ != nullptr; }
  // The handle, for calls of velk.h that this header does not wrap; still owned here.
  VELK_Document *get() const noexcept { return doc_; }
  // Gives the handle up: the caller releases it with VELK_Done.
  VELK_Document *release() noexcept { return std::exchange(doc_, nullptr); }

  // ---- objects and pages ----
  VELK_DocObject *NewObject(std::int32_t kind) noexcept { return VELK_NewObject(doc_, kind); }
  // The page's contents object, or nullptr.
  VELK_DocObject *StartPage() noexcept { return VELK_StartPage(doc_); }
  Result EndPage() noexcept { return detail::ToResult(VELK_EndPage(doc_)); }
  // Raw contents-stream text for the current page.
  Result AppendData(const char *text) noexcept {
    return detail::ToResult(VELK_AppendData(doc_, text));
  }
  Result AppendData(std::string_view text) noexcept {
    const detail::CText c(text);
    return c.c_str() != nullptr ? AppendData(c.c_str()) : Result::kHandle;
  }
  // Compression of the contents streams for the next write; kOk, or the failure.
  Result Compress(bool on) noexcept {
    const std::int32_t r = VELK_Compress(doc_, on ? 1 : 0);
    return r >= 0 ? Result::kOk : detail::ToResult(r);
  }

  // ---- text ----
  Result SetFont(std::int32_t number, std::int32_t size) noexcept {
    return detail::ToResult(VELK_SetFont(doc_, number, size));
  }
  Result SetFontAngle(std::int32_t degrees) noexcept {
    return detail::ToResult(VELK_SetFontAngle(doc_, degrees));
  }
  Result NewLine() noexcept { return detail::ToResult(VELK_NewLine(doc_)); }
  // The bytes are escaped, tabs expanded and lines wrapped by the library; a zero byte
  // is a byte like any other here.
  Result EmitText(std::string_view bytes) noexcept {
    if (bytes.size() > UINT32_MAX) return Result::kHandle;
    return detail::ToResult(
        VELK_EmitText(doc_, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  }
  Result EmitTextBox(std::int32_t x, std::int32_t y, std::string_view text) noexcept {
    const detail::CText c(text);
    if (c.c_str() == nullptr) return Result::kHandle;
    return detail::ToResult(VELK_EmitTextBox(doc_, x, y, c.c_str()));
  }

  // ---- colours and paths ----
  Result EmitColor(std::int32_t index) noexcept {
    return detail::ToResult(VELK_EmitColor(doc_, index));
  }
  Result EmitColorRGB(std::int32_t red, std::int32_t green, std::int32_t blue) noexcept {
    return detail::ToResult(VELK_EmitColorRGB(doc_, red, green, blue));
  }
  Result EmitStrokeColorRGB(std::int32_t red, std::int32_t green, std::int32_t blue) noexcept {
    return detail::ToResult(VELK_EmitStrokeColorRGB(doc_, red, green, blue));
  }
  Result MoveTo(std::int32_t x, std::int32_t y) noexcept {
    return detail::ToResult(VELK_EmitMoveTo(doc_, x, y));
  }
  Result LineTo(std::int32_t x, std::int32_t y) noexcept {
    return detail::ToResult(VELK_EmitLineTo(doc_, x, y));
  }
  Result LineEnd() noexcept { return detail::ToResult(VELK_EmitLineEnd(doc_)); }
  Result Rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) noexcept {
    return detail::ToResult(VELK_EmitRect(doc_, x, y, width, height));
  }
  Result Circle(std::int32_t x, std::int32_t y, std::int32_t radius) noexcept {
    return detail::ToResult(VELK_EmitCircle(doc_, x, y, radius));
  }
  Result CurveTo(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                 std::int32_t x3, std::int32_t y3) noexcept {
    return detail::ToResult(VELK_EmitCurveTo(doc_, x1, y1, x2, y2, x3, y3));
  }
  Result LineWidth(std::int32_t width) noexcept {
    return detail::ToResult(VELK_EmitLineWidth(doc_, width));
  }

  // ---- page geometry (beyond the base interface) ----
  // The size in points of every page that has none of its own; 594 x 840 when never set.
  Result SetDocumentPageSize(double width, double height) noexcept {
    return detail::ToResult(VELK_SetDocumentPageSize(doc_, width, height));
  }
  // The current page's own size.
  Result SetPageSize(double width, double height) noexcept {
    return detail::ToResult(VELK_SetPageSize(doc_, width, height));
  }

  // Has the library's workers compress each finished page while the next ones are drawn.
  Result CompressAhead(bool on) noexcept {
    return detail::ToResult(VELK_CompressAhead(doc_, on ? 1 : 0));
  }

  // ---- embedded fonts (beyond the base interface) ----
  // Embeds a font file (its bytes are copied); *number gets its number (2 for the first).
  Result AddFont(const void *bytes, std::size_t length, std::int32_t *number) noexcept {
    const std::int32_t r = VELK_AddFont(doc_, bytes, length);
    if (r < 0) return detail::ToResult(r);
    *number = r;
    return Result::kOk;
  }
  // Chooses an added font and its size for the glyph runs that follow.
  Result SelectFont(std::int32_t number, double size) noexcept {
    return detail::ToResult(VELK_SelectFont(doc_, number, size));
  }
  // Shows count glyphs of the selected font at (x, y), standing for the UTF-8 text.
  Result EmitGlyphs(double x, double y, const std::uint16_t *glyphs, std::uint32_t count,
                    std::string_view text) noexcept {
    const detail::CText c(text);
    if (c.c_str() == nullptr) return Result::kHandle;
    return detail::ToResult(VELK_EmitGlyphs(doc_, x, y, glyphs, count, c.c_str()));
  }
  // The same with no text for the run (nullptr), or a NUL-terminated one.
  Result EmitGlyphs(double x, double y, const std::uint16_t *glyphs, std::uint32_t count,
                    const char *text) noexcept {
    return detail::ToResult(VELK_EmitGlyphs(doc_, x, y, glyphs, count, text));
  }
  // Shows count glyphs of the selected font at the current point of the open text object;
  // its font is then the added one (set Courier back before more EmitText in it).
  Result ShowGlyphs(const std::uint16_t *glyphs, std::uint32_t count,
                    std::string_view text) noexcept {
    const detail::CText c(text);
    if (c.c_str() == nullptr) return Result::kHandle;
    return detail::ToResult(VELK_ShowGlyphs(doc_, glyphs, count, c.c_str()));
  }
  Result ShowGlyphs(const std::uint16_t *glyphs, std::uint32_t count, const char *text) noexcept {
    return detail::ToResult(VELK_ShowGlyphs(doc_, glyphs, count, text));
  }

  // ---- the file ----
  // Writes the whole document to path (a file, FIFO or pipe such as /dev/stdout).
  Result WriteFile(const char *path) noexcept {
    return detail::ToResult(VELK_WriteFile(doc_, path));
  }
  Result WriteFile(std::string_view path) noexcept {
    const detail::CText c(path);
    return c.c_str() != nullptr ? WriteFile(c.c_str()) : Result::kHandle;
  }

  // The first object of a kind at or after start (nullptr: none).
  static VELK_DocObject *FindObject(VELK_DocObject *start, std::int32_t kind) noexcept {
    return VELK_FindObject(start, kind);
  }

private:
  VELK_Document *doc_;
};

} // namespace velk

#endif // VELK_HPP
