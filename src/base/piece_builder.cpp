// piece_builder.cpp - locale-independent formatting of content-stream pieces.
#include "base/piece_builder.h"

#include <charconv>
#include <cstring>

namespace velk {

PieceBuilder &PieceBuilder::Text(const char *literal) {
  size_t n = std::strlen(literal);
  // length_ never passes kCapacity - 1, so the subtraction cannot wrap; text that does not fit is
  // cut, leaving a byte for the NUL.
  if (n > kCapacity - 1 - length_) n = kCapacity - 1 - length_;
  std::memcpy(buffer_ + length_, literal, n);
  length_ += n;
  buffer_[length_] = '\0';
  return *this;
}

PieceBuilder &PieceBuilder::Int(int64_t value, int width) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  size_t n = static_cast<size_t>(result.ptr - digits);
  bool negative = value < 0;
  size_t wanted = width > 0 ? static_cast<size_t>(width) : 0;
  // The minus sign counts towards the width: -5 with width 4 has n = 2 and pad = 2, giving "-005".
  size_t pad = wanted > n ? wanted - n : 0;
  // Unlike in Text, a number that does not fit is left out whole.
  if (length_ + pad + n < kCapacity) {
    char *out = buffer_ + length_;
    if (negative) *out++ = '-';
    std::memset(out, '0', pad);
    std::memcpy(out + pad, digits + negative, n - negative);
    length_ += pad + n;
  }
  buffer_[length_] = '\0';
  return *this;
}

PieceBuilder &PieceBuilder::Fixed(double value, int decimals) {
  auto result = std::to_chars(buffer_ + length_, buffer_ + kCapacity - 1, value,
                              std::chars_format::fixed, decimals);
  // On failure length_ stays put, and the NUL below hides whatever to_chars left behind it.
  if (result.ec == std::errc()) length_ = static_cast<size_t>(result.ptr - buffer_);
  buffer_[length_] = '\0';
  return *this;
}

PieceBuilder &PieceBuilder::Hundredths(int64_t value) {
  // The magnitude as an unsigned number, so that the most negative value has one too.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The sign is written apart because the whole part of -50 is 0, which carries none: the result
  // is "-0.5".
  if (value < 0 && magnitude != 0) Text("-");
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, magnitude / 100);
  *result.ptr = '\0';
  Text(digits);
  const unsigned cents = static_cast<unsigned>(magnitude % 100);
  if (cents != 0) {
    char fraction[4] = {'.', static_cast<char>('0' + cents / 10),
                        static_cast<char>('0' + cents % 10), '\0'};
    // 50 cents shorten to ".5", while 5 cents stay ".05".
    if (fraction[2] == '0') fraction[2] = '\0';
    Text(fraction);
  }
  return *this;
}

} // namespace velk
