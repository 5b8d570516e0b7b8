// allocation_walk_test.cpp - every allocation of a representative document made to fail
// in turn, and every write of a larger one.
//
// The scenario is a list of steps, each naming the pieces it appends to the current page
// (one allocation each, since texts grow by one reallocation per append) and what each
// failure leaves. A clean pass first checks those tables against the library; then the
// walk makes allocation N fail for N = 1, 2, 3 ... until a run goes through untouched.
// For each N the failing step must give its failure result and leave the document exactly
// as its failure handling says; the document must then still be writable to a good path,
// extendable by the remaining steps, writable again and releasable, with every byte that
// it took given back and no file left open.
#include "base/heap.h"
#include "document/document.h"
#include "fonts/font_subset.h"
#include "support/document_view.h"
#include "support/fault_seams.h"
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "support/pdf_structure.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELK_TEST_ASAN 1
#endif
#ifdef VELK_TEST_ASAN
// From the sanitizer runtime (gcc's and clang's alike): bytes in live allocations.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

using namespace velk::test;

namespace {

// Bytes in live allocations right now, as the sanitizer runtime counts them: a run that
// gives back everything it took leaves this where it found it. The plain allocator keeps
// freed blocks in per-thread caches that its statistics count as used, so without the
// sanitizer there is no exact figure and 0 is returned; in every build the library's own
// count of its live blocks (LiveBlocks) is checked beside it.
size_t LiveHeapBytes() {
#ifdef VELK_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// Failures recorded so far in the running test: a recorded failure allocates its message,
// so a heap comparison around it says nothing.
int RecordedParts() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Everything about a document that a caller can read, fileOffset optionally left out.
struct ObjectState {
  int32_t kind, number, fileOffset, column, paletteIndex;
  bool hasText;
  std::string text;
  bool lengthKept; // the library's own length matches the text
};
struct DocState {
  int32_t objectCount, mode, fontNumber, fontSize, angle, compress;
  int32_t currentContents; // its number, 0 for none
  std::vector<ObjectState> objects;
};

DocState Capture(VELK_Document *doc) {
  DocState s{doc->objectCount,
             doc->mode,
             doc->fontNumber,
             doc->fontSize,
             doc->angle,
             doc->compress,
             doc->currentContents ? doc->currentContents->number : 0,
             {}};
  for (VELK_DocObject *o : Chain(doc)) {
    s.objects.push_back({o->kind, o->number, o->fileOffset, o->column, o->paletteIndex,
                         o->text != nullptr, Text(o),
                         (o->text ? std::strlen(o->text) : 0) == o->textLength});
  }
  return s;
}

std::string Describe(const DocState &s, bool withOffsets) {
  std::ostringstream out;
  out << "objectCount " << s.objectCount << " mode " << s.mode << " font " << s.fontNumber << "/"
      << s.fontSize << " angle " << s.angle << " compress " << s.compress << " current "
      << s.currentContents << "\n";
  for (const ObjectState &o : s.objects) {
    out << "  #" << o.number << " kind " << o.kind;
    if (withOffsets) out << " at " << o.fileOffset;
    out << " column " << o.column << " palette " << o.paletteIndex
        << (o.lengthKept ? "" : " LENGTH STALE");
    if (o.hasText) out << " text[" << o.text.size() << "] \"" << o.text << "\"";
    out << "\n";
  }
  return out.str();
}

ObjectState &Current(DocState &s) {
  return s.objects.at(static_cast<size_t>(s.currentContents - 1));
}

constexpr int32_t kKeep = INT32_MIN; // an outcome field that keeps its value

// A step's result and the fields of the current page it leaves.
struct Outcome {
  int32_t result;
  int32_t mode = kKeep;
  int32_t column = kKeep;
  int32_t paletteIndex = kKeep;
};

enum class Kind {
  kInit,      // VELK_Init: any failure gives null, nothing stays allocated
  kAppends,   // appends `pieces` to the current contents, one allocation each
  kNewObject, // VELK_NewObject(kind): one allocation; null leaves the document unchanged
  kStartPage, // two objects; a failure at the second leaves the page object behind
  kWrite,     // VELK_WriteFile; with compression one buffer per contents object
  kNoMemory,  // takes no memory at all
};

struct Step {
  std::string name;
  Kind kind;
  std::function<int32_t(VELK_Document *)> call; // pointer results as 1 (made) or 0 (null)
  Outcome success;
  std::vector<std::string> pieces = {};
  std::vector<Outcome> failures = {}; // one per piece, for the append that fails
  int32_t objectKind = 0;             // kNewObject
  void (*sets)(DocState &) = nullptr; // what a step that takes no memory changes
};

std::string Header(int size) {
  return "BT\n1 0 0 1 50 760 Tm\n/F1 " + std::to_string(size) + " Tf\n0 -12.0 TD\n";
}

std::string Run(const std::string &bytes) {
  return "(" + bytes + ") Tj\n";
}

// A text of plain letters and blanks, no byte that is escaped or expanded.
std::string Letters(size_t length) {
  static const char kWords[] = "the quick brown fox jumps over a lazy dog ";
  std::string s;
  for (size_t i = 0; i < length; ++i) s += kWords[i % (sizeof kWords - 1)];
  return s;
}

// A PDF comment of pseudo-random bytes (no zero, CR or LF): valid contents that do not
// compress, so that the compressed writer falls back to a plain block.
std::string NoiseComment(size_t length, uint32_t seed) {
  std::string s = "%";
  while (s.size() < length - 1) {
    seed = seed * 1103515245u + 12345u;
    char c = static_cast<char>(seed >> 23);
    if (c != 0 && c != '\n' && c != '\r') s += c;
  }
  return s + "\n";
}

const std::string kLongText = Letters(150);
const std::string kNoise = NoiseComment(400, 7);

int32_t Made(const void *p) {
  return p != nullptr ? 1 : 0;
}

// The scenario: three pages of text (escapes, a tab, wraps), a text box from an open text
// object and one from path mode, colours, circles and other paths, an empty page, a page
// of contents that do not compress, extra objects of the caller's; written compressed,
// then plain.
std::vector<Step> Scenario(const std::string &dir) {
  const std::string pathCompressed = dir + "/compressed.pdf";
  const std::string pathPlain = dir + "/plain.pdf";
  const int32_t T = MODE_TEXT, I = MODE_IDLE, P = MODE_PATH;
  // The long text starts at column 21: 59 bytes fill the line, 80 the next, 11 remain.
  const std::string run1 = Run(kLongText.substr(0, 59)), run2 = Run(kLongText.substr(59, 80)),
                    run3 = Run(kLongText.substr(139));
  return {
      {"init", Kind::kInit, [](VELK_Document *) { return 0; }, {0}},
      {"extra font object",
       Kind::kNewObject,
       [](VELK_Document *d) { return Made(VELK_NewObject(d, OBJ_FONT)); },
       {1},
       {},
       {},
       OBJ_FONT},
      {"page 1",
       Kind::kStartPage,
       [](VELK_Document *d) { return Made(VELK_StartPage(d)); },
       {1, I, 0, -1}},
      {"font size 10",
       Kind::kNoMemory,
       [](VELK_Document *d) { return VELK_SetFont(d, 1, 10); },
       {0},
       {},
       {},
       0,
       [](DocState &s) { s.fontSize = 10; }},
      {"text with escapes and a tab",
       Kind::kAppends,
       [](VELK_Document *d) {
         const char text[] = "Hello (PDF) \\ world\t!";
         return VELK_EmitText(d, text, sizeof text - 1);
       },
       {0, T, 21},
       // The tab at column 19 becomes one blank.
       {Header(10), Run("Hello \\(PDF\\) \\\\ world !")},
       {{-3, I, 0}, {-1, T, 21}}},
      {"text wrapping twice",
       Kind::kAppends,
       [](VELK_Document *d) {
         return VELK_EmitText(d, kLongText.data(), static_cast<uint32_t>(kLongText.size()));
       },
       {0, T, 11},
       {run1, "T*\n", run2, "T*\n", run3},
       {{-1, T, 80}, {-1, T, 0}, {-1, T, 80}, {-1, T, 0}, {-1, T, 11}}},
      {"line break",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_NewLine(d); },
       {0, T, 0},
       {"T*\n"},
       {{-1, T, 0}}},
      {"palette colour",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitColor(d, 4); },
       {0, T, 0, 4},
       {"1.0 0 0 rg "},
       {{-1, T, 0, 4}}}, // the index is recorded before the append
      {"fill colour",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitColorRGB(d, 255, 128, 0); },
       {0, T},
       {"\n1.000 0.502 0.000 rg "},
       {{-1, T}}},
      {"angle 30",
       Kind::kNoMemory,
       [](VELK_Document *d) { return VELK_SetFontAngle(d, 30); },
       {0},
       {},
       {},
       0,
       [](DocState &s) { s.angle = 30; }},
      {"text box closing an open text object",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitTextBox(d, 100, 200, "Boxed (text)"); },
       {0, I, 12},
       {"ET\n", Header(10), "\n0.866025 0.500000 -0.500000 0.866025 100 200 Tm\n",
        Run("Boxed \\(text\\)"), "\nET\n"},
       {{-3, T}, {-3, I}, {-5, T}, {-6, T, 12}, {-1, I, 12}}},
      {"circle",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitCircle(d, 300, 400, 50); },
       {0, P},
       {"\n350 400 m ", "\n350 427 327 450 300 450 c ", "\n273 450 250 427 250 400 c ",
        "\n250 373 273 350 300 350 c ", "\n327 350 350 373 350 400 c S "},
       {{-1, P}, {-1, P}, {-1, P}, {-1, P}, {-1, P}}},
      {"rectangle",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitRect(d, 10, 20, 30, 40); },
       {0, P},
       {"\n10 20 30 40 re S "},
       {{-1, P}}},
      {"end of page in path mode",
       Kind::kNoMemory,
       [](VELK_Document *d) { return VELK_EndPage(d); },
       {0}},
      {"extra information object",
       Kind::kNewObject,
       [](VELK_Document *d) { return Made(VELK_NewObject(d, OBJ_INFO)); },
       {1},
       {},
       {},
       OBJ_INFO},
      {"page 2",
       Kind::kStartPage,
       [](VELK_Document *d) { return Made(VELK_StartPage(d)); },
       {1, I, 0, -1}},
      {"text",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitText(d, "Second page", 11); },
       {0, T, 11},
       {Header(10), Run("Second page")},
       {{-3, I, 0}, {-1, T, 11}}},
      {"circle closing an open text object",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitCircle(d, 200, 200, 50); },
       {0, P},
       {"ET\n", "\n250 200 m ", "\n250 227 227 250 200 250 c ", "\n173 250 150 227 150 200 c ",
        "\n150 173 173 150 200 150 c ", "\n227 150 250 173 250 200 c S "},
       {{-3, T}, {-1, P}, {-1, P}, {-1, P}, {-1, P}, {-1, P}}},
      {"stroke colour",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitStrokeColorRGB(d, 0, 0, 255); },
       {0, P},
       {"\n0.000 0.000 1.000 RG "},
       {{-1, P}}},
      {"line width",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitLineWidth(d, 3); },
       {0, P},
       {"\n3 w "},
       {{-1, P}}},
      {"move",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitMoveTo(d, 10, 10); },
       {0, P},
       {"\n10 10 m "},
       {{-1, P}}},
      {"line",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitLineTo(d, 500, 700); },
       {0, P},
       {"\n500 700 l "},
       {{-1, P}}},
      {"curve",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitCurveTo(d, 1, 2, 3, 4, 5, 6); },
       {0, P},
       {"\n1 2 3 4 5 6 c S "},
       {{-1, P}}},
      {"stroke",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitLineEnd(d); },
       {0, P},
       {"\nS "},
       {{-1, P}}},
      {"text box from path mode",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitTextBox(d, 50, 50, "Bottom line"); },
       {0, I, 11},
       {Header(10), "\n0.866025 0.500000 -0.500000 0.866025 50 50 Tm\n", Run("Bottom line"),
        "\nET\n"},
       {{-3, I}, {-5, T}, {-6, T, 11}, {-1, I, 11}}},
      {"text after the box",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EmitText(d, "then more", 9); },
       {0, T, 20}, // a new text object does not reset the column
       {Header(10), Run("then more")},
       {{-3, I, 11}, {-1, T, 20}}},
      {"end of page",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_EndPage(d); },
       {0, I},
       {"ET\n"},
       {{-1, I}}},
      {"empty page 3",
       Kind::kStartPage,
       [](VELK_Document *d) { return Made(VELK_StartPage(d)); },
       {1, I, 0, -1}},
      {"page 4",
       Kind::kStartPage,
       [](VELK_Document *d) { return Made(VELK_StartPage(d)); },
       {1, I, 0, -1}},
      {"contents that do not compress",
       Kind::kAppends,
       [](VELK_Document *d) { return VELK_AppendData(d, kNoise.c_str()); },
       {0, I},
       {kNoise},
       {{-1, I}}},
      {"extra outline object",
       Kind::kNewObject,
       [](VELK_Document *d) { return Made(VELK_NewObject(d, OBJ_OUTLINES)); },
       {1},
       {},
       {},
       OBJ_OUTLINES},
      {"write compressed",
       Kind::kWrite,
       [pathCompressed](VELK_Document *d) { return VELK_WriteFile(d, pathCompressed.c_str()); },
       {0}},
      {"compression off",
       Kind::kNoMemory,
       [](VELK_Document *d) { return VELK_Compress(d, 0); },
       {0},
       {},
       {},
       0,
       [](DocState &s) { s.compress = 0; }},
      {"write plain",
       Kind::kWrite,
       [pathPlain](VELK_Document *d) { return VELK_WriteFile(d, pathPlain.c_str()); },
       {0}},
  };
}

// What the clean pass saw at each step: the state before it, the allocation attempts it
// made, and for a write the file and the offsets it stored.
struct CleanStep {
  DocState before;
  uint64_t attempts = 0;
  std::string file;
  std::vector<int32_t> offsets;
};

void ApplyOutcome(DocState &s, const Outcome &o) {
  if (o.mode != kKeep) s.mode = o.mode;
  if (s.currentContents == 0) return;
  if (o.column != kKeep) Current(s).column = o.column;
  if (o.paletteIndex != kKeep) Current(s).paletteIndex = o.paletteIndex;
}

void AppendPieces(DocState &s, const std::vector<std::string> &pieces, size_t count) {
  if (count == 0) return;
  ObjectState &contents = Current(s);
  contents.hasText = true;
  for (size_t i = 0; i < count; ++i) contents.text += pieces[i];
}

// The state a successful step leaves, from the state before it.
DocState AfterSuccess(const Step &step, const DocState &before, const CleanStep &clean) {
  DocState s = before;
  switch (step.kind) {
  case Kind::kNewObject:
    s.objects.push_back({step.objectKind, s.objectCount + 1, 0, 0, 0, false, "", true});
    ++s.objectCount;
    s.mode = MODE_IDLE;
    break;
  case Kind::kStartPage:
    s.objects.push_back({OBJ_PAGE, s.objectCount + 1, 0, 0, 0, false, "", true});
    s.objects.push_back({OBJ_CONTENTS, s.objectCount + 2, 0, 0, -1, false, "", true});
    s.objectCount += 2;
    s.currentContents = s.objectCount;
    s.mode = MODE_IDLE;
    break;
  case Kind::kAppends:
    AppendPieces(s, step.pieces, step.pieces.size());
    ApplyOutcome(s, step.success);
    break;
  case Kind::kWrite:
    for (size_t i = 0; i < s.objects.size(); ++i) s.objects[i].fileOffset = clean.offsets[i];
    break;
  default:
    if (step.sets) step.sets(s);
    break;
  }
  return s;
}

class FaultWalk : public ::testing::Test {
protected:
  TempDir dir;
  std::vector<Step> steps = Scenario(dir.Path());
  std::vector<CleanStep> clean;
  uint64_t totalAttempts = 0;

  // Runs the scenario with nothing failing and checks every step against its table.
  void CleanPass() {
    FailAllocation counting(0);
    VELK_Document *doc = nullptr;
    for (size_t k = 0; k < steps.size(); ++k) {
      const Step &step = steps[k];
      SCOPED_TRACE("clean step " + step.name);
      CleanStep c;
      const uint64_t before = counting.Attempts();
      if (step.kind == Kind::kInit) {
        doc = VELK_Init();
        ASSERT_NE(doc, nullptr);
        c.attempts = counting.Attempts() - before;
        clean.push_back(c);
        continue;
      }
      c.before = Capture(doc);
      ASSERT_EQ(step.call(doc), step.success.result);
      c.attempts = counting.Attempts() - before;
      if (step.kind == Kind::kWrite) {
        c.file = ReadFile(WrittenPath(k));
        for (VELK_DocObject *o : Chain(doc)) c.offsets.push_back(o->fileOffset);
        EXPECT_EQ(CheckPdfStructure(c.file, doc->firstObject, doc->compress != 0, EncoderStream),
                  "");
        std::string report;
        EXPECT_TRUE(QpdfCheck(WrittenPath(k), &report)) << report;
        // The first two lines of page 1, wrapped at 80 columns (the rotated boxes do not
        // come out as lines).
        const std::string text = PdfToText(WrittenPath(k), 1);
        for (const std::string &line :
             {"Hello (PDF) \\ world !" + kLongText.substr(0, 59), kLongText.substr(59, 80)})
          EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
      }
      switch (step.kind) {
      case Kind::kAppends:
        EXPECT_EQ(c.attempts, step.pieces.size()) << "one allocation per appended piece";
        ASSERT_EQ(step.failures.size(), step.pieces.size());
        break;
      case Kind::kNewObject:
        EXPECT_EQ(c.attempts, 1u);
        break;
      case Kind::kStartPage:
        EXPECT_EQ(c.attempts, 2u);
        break;
      case Kind::kNoMemory:
        EXPECT_EQ(c.attempts, 0u);
        break;
      default:
        break;
      }
      EXPECT_EQ(Describe(Capture(doc), true), Describe(AfterSuccess(step, c.before, c), true));
      clean.push_back(c);
    }
    // The compressed write took one buffer per contents object, the plain one none.
    EXPECT_EQ(clean[StepNamed("write compressed")].attempts, 4u);
    EXPECT_EQ(clean[StepNamed("write plain")].attempts, 0u);
    // The page that does not compress went out plain in the compressed file.
    EXPECT_NE(clean[StepNamed("write compressed")].file.find(
                  "<<\n/Length " + std::to_string(kNoise.size()) + "\n>>\nstream\n%"),
              std::string::npos);
    totalAttempts = counting.Attempts();
    VELK_Done(doc);
  }

  std::string WrittenPath(size_t k) const {
    return dir.Path() + (steps[k].name == "write plain" ? "/plain.pdf" : "/compressed.pdf");
  }

  size_t StepNamed(const std::string &name) const {
    for (size_t k = 0; k < steps.size(); ++k)
      if (steps[k].name == name) return k;
    return 0;
  }

  // The state and result that a failure at allocation j (1-based) of step k gives.
  void CheckFailure(size_t k, uint64_t j, int32_t result, VELK_Document *doc) {
    const Step &step = steps[k];
    const CleanStep &c = clean[k];
    DocState expected = c.before;
    int32_t expectedResult = 0;
    switch (step.kind) {
    case Kind::kAppends: {
      const Outcome &o = step.failures.at(j - 1);
      expectedResult = o.result;
      AppendPieces(expected, step.pieces, j - 1);
      ApplyOutcome(expected, o);
      break;
    }
    case Kind::kNewObject:
      expectedResult = 0; // null, the document unchanged
      break;
    case Kind::kStartPage:
      expectedResult = 0;
      if (j == 2) { // the page object stays; the current page does not change
        expected.objects.push_back({OBJ_PAGE, expected.objectCount + 1, 0, 0, 0, false, "", true});
        ++expected.objectCount;
        expected.mode = MODE_IDLE;
      }
      break;
    case Kind::kWrite: {
      expectedResult = -1;
      // The j-th contents object found no buffer: every object up to it has the offset of
      // the clean write, the ones after it keep theirs, and the file holds what came
      // before its block.
      size_t failing = 0, seen = 0;
      for (size_t i = 0; i < expected.objects.size(); ++i)
        if (expected.objects[i].kind == OBJ_CONTENTS && ++seen == j) failing = i;
      for (size_t i = 0; i <= failing; ++i) expected.objects[i].fileOffset = c.offsets[i];
      const std::string partial = ReadFile(WrittenPath(k));
      EXPECT_EQ(partial, c.file.substr(0, static_cast<size_t>(c.offsets[failing])));
      break;
    }
    default:
      ADD_FAILURE() << "a step that takes no memory failed";
    }
    EXPECT_EQ(result, expectedResult);
    EXPECT_EQ(Describe(Capture(doc), true), Describe(expected, true));
  }

  // Writes the document to a good path and has it checked.
  void CheckWritable(VELK_Document *doc, const std::string &name, bool askQpdf) {
    const std::string path = dir.File(name);
    ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), 0);
    EXPECT_EQ(
        CheckPdfStructure(ReadFile(path), doc->firstObject, doc->compress != 0, EncoderStream), "");
    std::string report;
    if (askQpdf) {
      EXPECT_TRUE(QpdfCheck(path, &report)) << report;
    }
  }

  // One run with allocation n failing; false when nothing failed.
  bool RunWithFailureAt(uint64_t n) {
    bool failed = false;
    FailAllocation failing(n);
    VELK_Document *doc = nullptr;
    size_t k = 0;
    for (; k < steps.size() && !failed; ++k) {
      const Step &step = steps[k];
      const uint64_t before = failing.Attempts();
      int32_t result;
      if (step.kind == Kind::kInit) {
        doc = VELK_Init();
        result = doc != nullptr ? 0 : -1;
      } else {
        result = step.call(doc);
      }
      if (failing.Attempts() < n) {
        EXPECT_EQ(result, step.success.result) << step.name;
        continue;
      }
      failed = true;
      SCOPED_TRACE("allocation " + std::to_string(n - before) + " of step " + step.name);
      if (step.kind == Kind::kInit) {
        EXPECT_EQ(doc, nullptr);
        return true; // no handle: nothing else to do
      }
      CheckFailure(k, n - before, result, doc);
    }
    if (!failed) {
      EXPECT_EQ(failing.Attempts(), totalAttempts);
      VELK_Done(doc);
      return false;
    }
    // Usable afterwards: written, extended by the remaining steps, written again.
    SCOPED_TRACE("after the failure in step " + steps[k - 1].name);
    CheckWritable(doc, "after.pdf", true);
    for (; k < steps.size(); ++k) {
      const int32_t result = steps[k].call(doc);
      if (steps[k].kind == Kind::kWrite) {
        EXPECT_EQ(result, 0) << steps[k].name;
      }
    }
    CheckWritable(doc, "final.pdf", true);
    VELK_Done(doc);
    return true;
  }
};

TEST_F(FaultWalk, EveryAllocationFailsInTurn) {
  // Also warms up what the readers and the process allocate once (stream buffers, locale).
  CleanPass();
  ASSERT_FALSE(HasFailure()) << "the scenario's tables do not match a clean run";
  ASSERT_GT(totalAttempts, 50u);
  {
    SCOPED_TRACE("warming up what nested traces allocate once");
    RunWithFailureAt(1);
  }

  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    const size_t heap = LiveHeapBytes();
    const int64_t blocks = velk::heap::LiveBlocks();
    const int descriptors = OpenDescriptors(), parts = RecordedParts();
    const bool failed = RunWithFailureAt(n);
    EXPECT_EQ(velk::heap::LiveBlocks(), blocks) << "library blocks not given back";
    if (RecordedParts() == parts) {
      EXPECT_EQ(LiveHeapBytes(), heap) << "memory not given back";
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file left open";
    if (!failed || HasFatalFailure() || n > totalAttempts + 1) break;
  }
  EXPECT_EQ(n, totalAttempts + 1) << "the walk ended early";
  std::printf("allocation points walked: %llu\n", static_cast<unsigned long long>(totalAttempts));
}

// The scenario's document with two more pages, one of near-random bytes that keep the
// file past the 64 KiB output buffer even compressed, and one of many lines; then a
// failure at each write of it, compressed and plain. Each failed write gives -1, closes
// its file, gives back its buffer, stops at once (the file holds a prefix of the clean
// file, and only the objects whose blocks it reached have new offsets), and changes
// nothing else; a write to a good path then gives the clean file again.
TEST_F(FaultWalk, EveryWriteFailsInTurn) {
  VELK_Document *doc = VELK_Init();
  ASSERT_NE(doc, nullptr);
  for (const Step &step : steps) {
    if (step.kind == Kind::kWrite || step.kind == Kind::kInit || step.name == "compression off")
      continue;
    ASSERT_EQ(step.call(doc), step.success.result) << step.name;
  }
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_AppendData(doc, NoiseComment(70000, 11).c_str()), 0);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const std::string lines = Letters(5000);
  ASSERT_EQ(VELK_EmitText(doc, lines.data(), static_cast<uint32_t>(lines.size())), 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);

  constexpr int32_t kUnset = -7;
  const std::string bad = dir.File("bad.pdf"), good = dir.File("good.pdf");
  uint64_t tried = 0;
  for (int compress : {1, 0}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    ASSERT_EQ(VELK_Compress(doc, compress), compress);
    uint64_t writes;
    {
      FailWrite counting(0);
      ASSERT_EQ(VELK_WriteFile(doc, good.c_str()), 0);
      writes = counting.Writes();
    }
    const std::string clean = ReadFile(good);
    ASSERT_GT(clean.size(), 70000u);
    ASSERT_EQ(CheckPdfStructure(clean, doc->firstObject, compress != 0, EncoderStream), "");
    std::string report;
    EXPECT_TRUE(QpdfCheck(good, &report)) << report;
    std::vector<int32_t> cleanOffsets;
    for (VELK_DocObject *o : Chain(doc)) cleanOffsets.push_back(o->fileOffset);
    const Snapshot before = Snapshot::Of(doc);
    size_t previous = 0;
    for (uint64_t n = 1; n <= writes; ++n, ++tried) {
      SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
      for (VELK_DocObject *o : Chain(doc)) o->fileOffset = kUnset;
      const size_t heap = LiveHeapBytes();
      const int64_t blocks = velk::heap::LiveBlocks();
      const int descriptors = OpenDescriptors(), parts = RecordedParts();
      {
        FailWrite failing(n);
        EXPECT_EQ(VELK_WriteFile(doc, bad.c_str()), -1);
      }
      EXPECT_EQ(velk::heap::LiveBlocks(), blocks) << "library blocks not given back";
      if (RecordedParts() == parts) {
        EXPECT_EQ(LiveHeapBytes(), heap) << "memory not given back";
      }
      EXPECT_EQ(OpenDescriptors(), descriptors) << "the file left open";
      const std::string partial = ReadFile(bad);
      EXPECT_EQ(partial, clean.substr(0, partial.size())) << "not a prefix of the clean file";
      EXPECT_GE(partial.size(), previous);
      previous = partial.size();
      std::vector<int32_t> expected;
      for (int32_t offset : cleanOffsets)
        expected.push_back(static_cast<size_t>(offset) <= partial.size() ? offset : kUnset);
      std::vector<int32_t> offsets;
      for (VELK_DocObject *o : Chain(doc)) offsets.push_back(o->fileOffset);
      EXPECT_EQ(offsets, expected);
      // Apart from the offsets, checked above, the failed write left the document alone.
      const std::vector<VELK_DocObject *> chain = Chain(doc);
      for (size_t i = 0; i < chain.size() && i < cleanOffsets.size(); ++i)
        chain[i]->fileOffset = cleanOffsets[i];
      EXPECT_TRUE(Snapshot::Of(doc) == before) << Snapshot::Of(doc).Describe();
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(previous, clean.size()) << "the last write is the final flush";
    {
      FailWrite beyond(writes + 1);
      EXPECT_EQ(VELK_WriteFile(doc, bad.c_str()), 0) << "more writes than counted";
    }
    ASSERT_EQ(VELK_WriteFile(doc, good.c_str()), 0);
    EXPECT_EQ(ReadFile(good), clean);
    EXPECT_EQ(ReadFile(bad), clean);
  }
  VELK_Done(doc);
  std::printf("write faults tried: %llu\n", static_cast<unsigned long long>(tried));
}

// The calls beyond the base interface: page sizes, two added fonts (TrueType and CFF) and
// glyph runs of both kinds (one glyph per character, and with a text of their own), written
// compressed and plain. Each allocation of the scenario fails in turn. The call that meets
// the failure reports it (-1) and leaves the document as it was; the rest of the scenario
// still runs, the document is written and read back, and every block is given back.
class ExtensionFaultWalk : public ::testing::Test {
protected:
  TempDir dir;
  const std::string latin = SubsetFont(kDejaVuSans, 0, "Ελληνικά fin\xEF\xAC\x81");
  const std::string cjk = SubsetFont(kNotoSansCjk, 0, "日本語のテキスト");

  struct Call {
    const char *name;
    std::function<int32_t(VELK_Document *)> run;
    // A call of the extension leaves the document as it was when it fails; a call of the
    // base interface may keep what it made before the failure, and a write leaves a
    // partial file.
    bool strict = true;
  };
  std::vector<Call> Scenario() {
    auto show = [](const std::string &font, const std::string &text) {
      return [&font, text](VELK_Document *doc) {
        const std::vector<uint16_t> glyphs = NominalGlyphs(font, text);
        return VELK_EmitGlyphs(doc, 40.5, 700, glyphs.data(), static_cast<uint32_t>(glyphs.size()),
                               text.c_str());
      };
    };
    const std::string compressed = dir.File("c.pdf"), plain = dir.File("p.pdf");
    return {
        {"default size", [](VELK_Document *d) { return VELK_SetDocumentPageSize(d, 612, 792); }},
        {"page", [](VELK_Document *d) { return VELK_StartPage(d) ? 0 : -1; }, false},
        {"page size", [](VELK_Document *d) { return VELK_SetPageSize(d, 595.28, 841.89); }},
        {"TrueType font",
         [this](VELK_Document *d) { return VELK_AddFont(d, latin.data(), latin.size()); }},
        {"CFF font", [this](VELK_Document *d) { return VELK_AddFont(d, cjk.data(), cjk.size()); }},
        {"select TrueType", [](VELK_Document *d) { return VELK_SelectFont(d, 2, 14); }},
        {"text", [](VELK_Document *d) { return VELK_EmitText(d, "Courier", 7); }, false},
        {"mapped run", show(latin, "Ελληνικά")},
        {"ligature run",
         [this](VELK_Document *d) {
           const std::vector<uint16_t> g = NominalGlyphs(latin, "\xEF\xAC\x81");
           return VELK_EmitGlyphs(d, 40, 650, g.data(), 1, "fi");
         }},
        {"page two", [](VELK_Document *d) { return VELK_StartPage(d) ? 0 : -1; }, false},
        {"select CFF", [](VELK_Document *d) { return VELK_SelectFont(d, 3, 20); }},
        {"CFF run", show(cjk, "日本語のテキスト")},
        {"write compressed",
         [compressed](VELK_Document *d) { return VELK_WriteFile(d, compressed.c_str()); }, false},
        {"compression off", [](VELK_Document *d) { return VELK_Compress(d, 0); }, false},
        {"write plain", [plain](VELK_Document *d) { return VELK_WriteFile(d, plain.c_str()); },
         false},
    };
  }
};

TEST_F(ExtensionFaultWalk, EveryAllocationFailsInTurn) {
  ASSERT_FALSE(latin.empty());
  ASSERT_FALSE(cjk.empty());
  const std::vector<Call> calls = Scenario();
  std::vector<int32_t> clean;
  uint64_t total = 0;
  {
    OpenDocument doc;
    FailAllocation counting(0);
    for (const Call &call : calls) clean.push_back(call.run(doc));
    total = counting.Attempts();
  }
  const std::vector<int32_t> expected = {0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(clean, expected);
  ASSERT_GT(total, 20u);

  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
    const int64_t blocks = velk::heap::LiveBlocks();
    const int descriptors = OpenDescriptors();
    {
      OpenDocument doc;
      ASSERT_NE(doc, nullptr);
      bool failed = false;
      {
        FailAllocation failing(n);
        for (size_t k = 0; k < calls.size(); ++k) {
          const uint64_t before = failing.Attempts();
          const Snapshot snapshot = Snapshot::Of(doc);
          const int32_t result = calls[k].run(doc);
          if (failed || failing.Attempts() < n || before >= n) continue;
          failed = true;
          SCOPED_TRACE(calls[k].name);
          EXPECT_LT(result, 0);
          if (calls[k].strict) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(Snapshot::Of(doc) == snapshot) << "the failed call changed the document";
          }
        }
      }
      EXPECT_TRUE(failed);
      // The document is whole: it is written, and the readers take it.
      const std::string path = dir.File("after.pdf");
      ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), 0);
      std::string report;
      EXPECT_TRUE(QpdfCheck(path, &report)) << report;
    }
    EXPECT_EQ(velk::heap::LiveBlocks(), blocks) << "library blocks not given back";
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file left open";
    if (HasFatalFailure()) return;
  }
  std::printf("allocation points of the extension walked: %llu\n",
              static_cast<unsigned long long>(total));
}

} // namespace

namespace {

// Live documents made with VELK_Init, released on destruction.
struct LiveDocuments {
  std::vector<VELK_Document *> docs;
  explicit LiveDocuments(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      docs.push_back(VELK_Init());
      EXPECT_NE(docs.back(), nullptr);
    }
  }
  ~LiveDocuments() {
    for (VELK_Document *d : docs) VELK_Done(d);
  }
  bool AllAccepted() const {
    for (VELK_Document *d : docs)
      if (!velk::document::CheckHandle(d)) return false;
    return true;
  }
};

} // namespace

// The VELK_Init that takes the registry past its 1,024 buckets allocates a larger table
// after its record and before its objects; each of its allocations made to fail in turn.
// A table that cannot be had leaves the registry as it was, and the call still makes its
// document; every other failure gives null as ever. Either way every document stays
// accepted, and releasing them all gives back every block and returns to the first table.
TEST(RegistryGrowth, EveryAllocationOfTheCallThatGrowsTheTableFailsInTurn) {
  ASSERT_EQ(velk::document::RegistryBuckets(), 1024u);
  uint64_t attempts = 0;
  {
    LiveDocuments live(1024);
    ASSERT_EQ(velk::document::RegistryBuckets(), 1024u);
    FailAllocation counting(0);
    live.docs.push_back(VELK_Init());
    ASSERT_NE(live.docs.back(), nullptr);
    attempts = counting.Attempts();
    EXPECT_GT(velk::document::RegistryBuckets(), 1024u);
  }
  EXPECT_EQ(velk::document::RegistryBuckets(), 1024u);
  ASSERT_GT(attempts, 2u);
  TempDir dir;
  for (uint64_t n = 1; n <= attempts; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    const size_t heap = LiveHeapBytes();
    const int64_t blocks = velk::heap::LiveBlocks();
    const int parts = RecordedParts();
    {
      LiveDocuments live(1024);
      VELK_Document *doc;
      {
        FailAllocation failing(n);
        doc = VELK_Init();
        EXPECT_EQ(failing.Attempts(), n == 2 ? attempts : n);
      }
      const bool grown = velk::document::RegistryBuckets() > 1024u;
      if (n == 2) {
        // The table: the document is made, the registry keeps its 1,024 buckets.
        ASSERT_NE(doc, nullptr);
        EXPECT_FALSE(grown);
        EXPECT_TRUE(velk::document::CheckHandle(doc));
        ASSERT_NE(VELK_StartPage(doc), nullptr);
        EXPECT_EQ(VELK_WriteFile(doc, dir.File("made.pdf").c_str()), 0);
        EXPECT_TRUE(QpdfCheck(dir.File("made.pdf")));
        live.docs.push_back(doc);
        // The next registration tries again, and grows it.
        live.docs.push_back(VELK_Init());
        ASSERT_NE(live.docs.back(), nullptr);
        EXPECT_GT(velk::document::RegistryBuckets(), 1024u);
      } else {
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(grown, n > 2); // after the record, the table was made before the failure
      }
      EXPECT_TRUE(live.AllAccepted());
    }
    EXPECT_EQ(velk::document::RegistryBuckets(), 1024u);
    EXPECT_EQ(velk::heap::LiveBlocks(), blocks) << "library blocks not given back";
    if (RecordedParts() == parts) {
      EXPECT_EQ(LiveHeapBytes(), heap) << "memory not given back";
    }
  }
}

// Releases shrink an allocated table into a smaller allocated one; when that table cannot
// be had, VELK_Done still releases its document and the registry keeps its table until
// the next release.
TEST(RegistryGrowth, AReleaseThatCannotShrinkTheTableStillReleases) {
  const int64_t blocks = velk::heap::LiveBlocks();
  {
    LiveDocuments live(5000);
    const size_t grown = velk::document::RegistryBuckets();
    ASSERT_GE(grown, 8192u);
    // Down to the last count that keeps the table.
    while (live.docs.size() > grown / 8) {
      VELK_Done(live.docs.back());
      live.docs.pop_back();
    }
    ASSERT_EQ(velk::document::RegistryBuckets(), grown);
    VELK_Document *last = live.docs.back();
    live.docs.pop_back();
    {
      FailAllocation failing(1);
      VELK_Done(last);
      EXPECT_EQ(failing.Attempts(), 1u);
    }
    EXPECT_FALSE(velk::document::CheckHandle(last));
    EXPECT_EQ(velk::document::RegistryBuckets(), grown);
    EXPECT_TRUE(live.AllAccepted());
    VELK_Done(live.docs.back());
    live.docs.pop_back();
    EXPECT_LT(velk::document::RegistryBuckets(), grown);
    EXPECT_GT(velk::document::RegistryBuckets(), 1024u);
    EXPECT_TRUE(live.AllAccepted());
  }
  EXPECT_EQ(velk::document::RegistryBuckets(), 1024u);
  EXPECT_EQ(velk::heap::LiveBlocks(), blocks);
}

namespace {

// The extension scenario's document, then a failure at each write of it, compressed and
// plain: each failed write gives -1, leaves a prefix of the clean file, gives back its
// blocks and closes its file; the next write gives the clean file again.
TEST_F(ExtensionFaultWalk, EveryWriteFailsInTurn) {
  const std::vector<Call> calls = Scenario();
  OpenDocument doc;
  for (const Call &call : calls)
    if (std::string(call.name).find("write") == std::string::npos) call.run(doc);
  const std::string bad = dir.File("bad.pdf"), good = dir.File("good.pdf");
  for (int compress : {1, 0}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    ASSERT_EQ(VELK_Compress(doc, compress), compress);
    uint64_t writes;
    {
      FailWrite counting(0);
      ASSERT_EQ(VELK_WriteFile(doc, good.c_str()), 0);
      writes = counting.Writes();
    }
    const std::string clean = ReadFile(good);
    ASSERT_GT(writes, 10u);
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
      const int64_t blocks = velk::heap::LiveBlocks();
      const int descriptors = OpenDescriptors();
      {
        FailWrite failing(n);
        EXPECT_EQ(VELK_WriteFile(doc, bad.c_str()), -1);
      }
      EXPECT_EQ(velk::heap::LiveBlocks(), blocks) << "library blocks not given back";
      EXPECT_EQ(OpenDescriptors(), descriptors) << "the file left open";
      const std::string partial = ReadFile(bad);
      EXPECT_EQ(partial, clean.substr(0, partial.size())) << "not a prefix of the clean file";
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(VELK_WriteFile(doc, bad.c_str()), 0);
    EXPECT_EQ(ReadFile(bad), clean);
  }
}

} // namespace
