// random_document.cpp - documents of random calls made from a seed.
#include "support/random_document.h"

#include "support/pdf_readers.h"
#include "velk.h"

#include <random>

namespace velk::test {

namespace {

// Parentheses and backslashes have a meaning of their own inside PDF strings, so these words put
// the escaping to work.
const char *const kWords[] = {"alpha",     "beta", "gamma", "delta", "(paren)", "back\\slash",
                              "tab\there", "page", "line",  "of",    "the",     "document"};

// A text of up to max bytes: words, blanks and now and then any byte at all.
std::string Text(std::mt19937 &random, size_t max) {
  std::string text;
  const size_t length = random() % (max + 1);
  // Whole words may overshoot the length, and the resize below cuts them: for a length of 3,
  // "alpha " becomes "alp". A length of 0 gives an empty text.
  while (text.size() < length) {
    // The byte may also be 0, so a text can hold zero bytes in its middle.
    if (random() % 8 == 0) {
      text += static_cast<char>(random() % 256);
    } else {
      text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
      text += ' ';
    }
  }
  text.resize(length);
  return text;
}

int32_t Coordinate(std::mt19937 &random) {
  // Gives -50 to 649. The cast comes before the subtraction because the generator's numbers are
  // unsigned and would wrap below zero.
  return static_cast<int32_t>(random() % 700) - 50;
}

} // namespace

// One generator feeds the choices in sequence, so adding, removing or moving a draw changes what
// follows it for a given seed.
MadeDocument MakeRandomDocument(uint32_t seed, const std::string &path) {
  std::mt19937 random(seed);
  MadeDocument made;
  // Each result is followed by a blank, so that 1 and 2 ("1 2 ") stay distinct from 12 ("12 ").
  auto note = [&made](int64_t result) { made.results += std::to_string(result) + ' '; };
  VELK_Document *doc = VELK_Init();
  if (doc == nullptr) return {"no document", ""};
  note(VELK_Compress(doc, random() % 4 != 0));
  // Taken from the seed itself, not from the generator: seeds 1, 5, 9 and so on get the large
  // page.
  const bool large = seed % 4 == 1;
  const int pages = 1 + static_cast<int>(random() % 3);
  for (int page = 0; page < pages; ++page) {
    // Only whether a page came back is noted; the pointer's value can differ from run to run and
    // would spoil the comparison.
    note(VELK_StartPage(doc) != nullptr);
    // The large page: lines of text until its contents pass 64 KiB, so that the encoder's
    // window slides.
    const int calls = large && page == 0 ? 1800 : 20 + static_cast<int>(random() % 60);
    for (int call = 0; call < calls; ++call) {
      // The large page draws only cases 0 and 1, text and new lines. Other pages draw from 0 to
      // 15, where 15 falls to the default.
      switch (large && page == 0 ? random() % 2 : random() % 16) {
      case 0: {
        const std::string text = Text(random, random() % 4 == 0 ? 400 : 60);
        // The length is passed along, so zero bytes do not cut the text short here, whereas the
        // text box below gets a C string that ends at the first one.
        note(VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size())));
        break;
      }
      case 1:
        note(VELK_NewLine(doc));
        break;
      case 2:
        note(VELK_SetFont(doc, 1, static_cast<int32_t>(random() % 80)));
        break;
      case 3:
        note(VELK_SetFontAngle(doc, static_cast<int32_t>(random() % 400)));
        break;
      case 4: {
        const std::string text = Text(random, 50);
        note(VELK_EmitTextBox(doc, Coordinate(random), Coordinate(random), text.c_str()));
        break;
      }
      case 5:
        note(VELK_EmitColor(doc, static_cast<int32_t>(random() % 16)));
        break;
      case 6:
        note(VELK_EmitColorRGB(doc, random() % 256, random() % 256, random() % 256));
        break;
      case 7:
        note(VELK_EmitStrokeColorRGB(doc, random() % 256, random() % 256, random() % 256));
        break;
      case 8:
        note(VELK_EmitMoveTo(doc, Coordinate(random), Coordinate(random)));
        break;
      case 9:
        note(VELK_EmitLineTo(doc, Coordinate(random), Coordinate(random)));
        break;
      case 10:
        note(VELK_EmitLineEnd(doc));
        break;
      case 11:
        note(VELK_EmitRect(doc, Coordinate(random), Coordinate(random), Coordinate(random),
                           Coordinate(random)));
        break;
      case 12:
        note(VELK_EmitCircle(doc, Coordinate(random), Coordinate(random),
                             static_cast<int32_t>(random() % 200)));
        break;
      case 13:
        note(VELK_EmitCurveTo(doc, Coordinate(random), Coordinate(random), Coordinate(random),
                              Coordinate(random), Coordinate(random), Coordinate(random)));
        break;
      case 14:
        note(VELK_EmitLineWidth(doc, static_cast<int32_t>(random() % 10)));
        break;
      default:
        note(VELK_AppendData(doc, "% a comment of the caller's\n"));
        break;
      }
    }
    note(VELK_EndPage(doc));
  }
  // Writing needs the document and so comes before VELK_Done. Its result is noted as well, so a
  // failed write shows in results and not only in the file's bytes.
  note(VELK_WriteFile(doc, path.c_str()));
  VELK_Done(doc);
  made.file = ReadFile(path);
  return made;
}

} // namespace velk::test
