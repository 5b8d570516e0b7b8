// piece_builder.h - formats one short piece of content-stream text in a fixed buffer.
//
// Numbers are formatted by hand and with std::to_chars, never with the printf family,
// so that the output is the C locale's whatever locale the calling program has set.
#ifndef VELK_BASE_PIECE_BUILDER_H
#define VELK_BASE_PIECE_BUILDER_H

#include <cstddef>
#include <cstdint>

namespace velk {

class PieceBuilder {
public:
  // Appends a NUL-terminated literal.
  PieceBuilder &Text(const char *literal);
  // Appends a signed decimal number, as "%d" does; with a width, zero-padded to that
  // many digits, as "%010ld" does for width 10.
  PieceBuilder &Int(int64_t value, int width = 0);
  // Appends a number with a fixed count of decimals, as "%.Nf" does in the C locale.
  PieceBuilder &Fixed(double value, int decimals);
  // Appends a number given in hundredths, with no more decimals than it needs: 59528 as
  // "595.28", 61200 as "612", -150 as "-1.5".
  PieceBuilder &Hundredths(int64_t value);

  const char *Data() const { return buffer_; }
  size_t Length() const { return length_; }

private:
  // Large enough for the longest piece: six 32-bit numbers and an operator, or four
  // fixed-point values of the text matrix with two numbers.
  static constexpr size_t kCapacity = 192;
  char buffer_[kCapacity] = {};
  size_t length_ = 0;
};

} // namespace velk

#endif
