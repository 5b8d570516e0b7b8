// text_source.cpp - the word stream behind every generated text of the benchmarks.
#include "text_source.h"

namespace velk::bench {

namespace {
// The order and number of entries decide which syllable a draw picks, so any edit here changes the
// text that a given seed produces.
const char *const kSyllables[] = {"ta",  "re",  "mon", "li", "sa", "ver", "ko", "du",  "pe", "stra",
                                  "ni",  "gal", "or",  "bi", "en", "tu",  "ex", "qua", "mi", "lo",
                                  "ra",  "th",  "is",  "an", "de", "pro", "co", "men", "ti", "al",
                                  "ing", "ed",  "on",  "ar", "es", "ly",  "ma", "nu",  "so", "fe"};
constexpr uint32_t kSyllableCount = sizeof kSyllables / sizeof kSyllables[0];
} // namespace

// Appends one token and its blank, at least two characters, so the loop in Line always ends. Of
// 100 draws, 0-3 give a number, 4 a parenthesis, 5 a backslash, the rest a word.
void WordStream::Refill() {
  uint32_t kind = random_.Below(100);
  if (kind < 4) {
    pending_ += std::to_string(random_.Below(10000));
  } else if (kind < 5) {
    pending_ += "(see ";
    pending_ += std::to_string(random_.Below(500));
    pending_ += ")";
  } else if (kind < 6) {
    pending_ += "a\\b";
  } else {
    uint32_t syllables = 1 + random_.Below(3);
    for (uint32_t i = 0; i < syllables; ++i) pending_ += kSyllables[random_.Below(kSyllableCount)];
  }
  // A single draw decides both marks, so a token gets a full stop or a comma, never both.
  uint32_t mark = random_.Below(20);
  if (mark == 0) pending_ += ".";
  if (mark == 1) pending_ += ",";
  pending_ += " ";
}

std::string WordStream::Line(size_t width) {
  while (pending_.size() < width) Refill();
  // The cut ignores word boundaries: a word split at width continues on the next line from what
  // stays in pending_.
  std::string line = pending_.substr(0, width);
  pending_.erase(0, width);
  return line;
}

} // namespace velk::bench
