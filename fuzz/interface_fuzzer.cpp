// interface_fuzzer.cpp - random call sequences through the exported functions.
//
// The input is read as a program: an operation byte, then that operation's arguments
// (texts with zero bytes in them, NUL-terminated pieces, numbers from a table of extremes
// or raw, object kinds in and out of range, compression flags), including calls with
// rejected handles, writes to a temporary file, allocation and write failures armed for
// a later call, and documents released and made anew. After every call the fuzzer checks
// its result against the failure codes of the call (the exact value where the document's
// state decides it), the document record's invariants, and that nothing but the current
// page's text grew; every file written is checked against the document by
// CheckPdfStructure. Sanitizers and the leak checker watch the rest.
#include "base/heap.h"
#include "document/document.h"
#include "support/document_snapshot.h"
#include "support/pdf_structure.h"
#include "writer/output_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The input, consumed from the front; past its end every byte reads as 0.
class Input {
public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Raw32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  int32_t Number() {
    static const int32_t kSpecial[] = {0,         1,
                                       -1,        2,
                                       12,        72,
                                       73,        79,
                                       80,        81,
                                       255,       256,
                                       360,       361,
                                       14,        15,
                                       594,       840,
                                       -50,       100000,
                                       INT32_MAX, INT32_MAX - 1,
                                       INT32_MIN, INT32_MIN + 1};
    switch (Byte() % 4) {
    case 0:
      return static_cast<int8_t>(Byte());
    case 1:
      return kSpecial[Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    case 2: {
      const uint32_t low = Byte();
      return static_cast<int16_t>(low | static_cast<uint32_t>(Byte()) << 8);
    }
    default:
      return static_cast<int32_t>(Raw32());
    }
  }
  // Bytes of a length the input gives, up to 8 KiB; what the input lacks is filled by
  // repeating what it had (or letters), so that short inputs still make long, wrapping
  // texts. Zero bytes are kept.
  std::string Bytes() {
    size_t length = Byte();
    if (length >= 224) length = (length - 223) * 256;
    std::string s;
    while (s.size() < length && !Done()) s += static_cast<char>(Byte());
    const size_t taken = s.size();
    for (size_t i = taken; i < length; ++i) s += taken ? s[i % taken] : "abcdefg "[i % 8];
    return s;
  }
  // The same, cut at its first zero byte: a NUL-terminated piece.
  std::string Piece() {
    std::string s = Bytes();
    return s.substr(0, std::strlen(s.c_str()));
  }

private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// With VELK_FUZZ_TRACE set, every call and its result is printed on standard error, to
// read what a crashing input does.
bool Tracing() {
  static const bool tracing = std::getenv("VELK_FUZZ_TRACE") != nullptr;
  return tracing;
}

[[noreturn]] void Fail(const char *operation, const char *what, long result) {
  std::fprintf(stderr, "interface fuzzer: %s: %s (result %ld)\n", operation, what, result);
  std::abort();
}

// A folder of our own for the written files, removed at exit.
std::string dirPath;
void RemoveFolder() {
  std::remove((dirPath + "/out.pdf").c_str());
  std::remove((dirPath + "/rejected.pdf").c_str());
  rmdir(dirPath.c_str());
}
const std::string &Folder() {
  if (dirPath.empty()) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velk-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    dirPath = buffer.data();
    std::atexit(RemoveFolder);
  }
  return dirPath;
}

// Handles that every function must reject: null, a DocObject, a copy of a document, the
// last bytes of a mapping followed by an unmapped page, a zeroed block.
alignas(VELK_Document) unsigned char copyOfDocument[sizeof(VELK_Document)];
alignas(VELK_Document) unsigned char zeroed[sizeof(VELK_Document)];
VELK_Document *NearUnmapped() {
  static unsigned char *edge = nullptr;
  if (edge == nullptr) {
    const long page = sysconf(_SC_PAGESIZE);
    void *two = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (two == MAP_FAILED) std::abort();
    munmap(static_cast<unsigned char *>(two) + page, page);
    edge = static_cast<unsigned char *>(two) + page - 4;
  }
  return reinterpret_cast<VELK_Document *>(edge);
}

VELK_Document *RejectedHandle(VELK_Document *doc, uint8_t which) {
  switch (which % 5) {
  case 0:
    return nullptr;
  case 1:
    return reinterpret_cast<VELK_Document *>(doc->firstObject);
  case 2:
    std::memcpy(copyOfDocument, doc, sizeof copyOfDocument);
    return reinterpret_cast<VELK_Document *>(copyOfDocument);
  case 3:
    return NearUnmapped();
  default:
    return reinterpret_cast<VELK_Document *>(zeroed);
  }
}

// What a call may change, taken before it.
struct Before {
  int32_t objectCount, mode, compress, fontSize, angle;
  VELK_DocObject *current;
  size_t currentLength;
  std::vector<size_t> lengths;
};

Before Take(VELK_Document *doc) {
  Before b{doc->objectCount,
           doc->mode,
           doc->compress,
           doc->fontSize,
           doc->angle,
           doc->currentContents,
           doc->currentContents ? doc->currentContents->textLength : 0,
           {}};
  for (VELK_DocObject *o = doc->firstObject; o; o = o->next) b.lengths.push_back(o->textLength);
  return b;
}

// The record's invariants, and that only the current page's text grew, by whole pieces
// without zero bytes.
void CheckRecord(const char *op, VELK_Document *doc, const Before &b) {
  if (doc->self != doc) Fail(op, "self no longer names the record", 0);
  int32_t n = 0;
  VELK_DocObject *tail = nullptr;
  bool currentFound = doc->currentContents == nullptr;
  size_t i = 0;
  for (VELK_DocObject *o = doc->firstObject; o; o = o->next, ++i) {
    if (o->number != ++n) Fail(op, "objects not numbered 1, 2, 3 ... in chain order", n);
    if (o->text == nullptr && o->textLength != 0) Fail(op, "a text length without a text", n);
    if (i < b.lengths.size() && o != b.current && o->textLength != b.lengths[i])
      Fail(op, "the text of an object other than the current page changed", n);
    currentFound = currentFound || o == doc->currentContents;
    tail = o;
  }
  if (n != doc->objectCount) Fail(op, "objectCount differs from the chain", n);
  if (tail != doc->lastObject) Fail(op, "the tail is not where objects are linked", n);
  if (!currentFound || (doc->currentContents && doc->currentContents->kind != OBJ_CONTENTS))
    Fail(op, "currentContents is not a contents object of the chain", 0);
  if (doc->mode < MODE_IDLE || doc->mode > MODE_PATH) Fail(op, "mode out of range", doc->mode);
  if (doc->compress != 0 && doc->compress != 1) Fail(op, "compress not 0 or 1", doc->compress);
  if (doc->fontNumber != 1) Fail(op, "font number changed", doc->fontNumber);
  if (doc->fontSize < 1 || doc->fontSize > 72) Fail(op, "font size out of range", doc->fontSize);
  if (doc->angle < 0 || doc->angle > 360) Fail(op, "angle out of range", doc->angle);
  if (doc->procSetObject->number != 4 || doc->fontObject->number != 5)
    Fail(op, "procedure set or font object moved", 0);
  if (VELK_DocObject *c = doc->currentContents) {
    if (c->column < 0 || c->column > 80) Fail(op, "column out of 0 to 80", c->column);
  }
  if (VELK_DocObject *c = b.current) {
    if (c->textLength < b.currentLength) Fail(op, "the current page's text shrank", 0);
    if (c->text && (std::strlen(c->text + b.currentLength) != c->textLength - b.currentLength))
      Fail(op, "an appended piece holds a zero byte or its length is stale", 0);
  }
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

// Calls one function with a rejected handle: the failure value, no file, no change.
void CallRejected(VELK_Document *doc, Input &in) {
  VELK_Document *h = RejectedHandle(doc, in.Byte());
  const uint8_t which = in.Byte() % 24;
  const velk::test::Snapshot before = velk::test::Snapshot::Of(doc);
  long r = -1;
  bool pointerNull = true;
  const std::string rejected = Folder() + "/rejected.pdf";
  switch (which) {
  case 0:
    VELK_Done(h);
    break;
  case 1:
    pointerNull = VELK_NewObject(h, OBJ_PAGE) == nullptr;
    break;
  case 2:
    r = VELK_AppendData(h, "x");
    break;
  case 3:
    r = VELK_Compress(h, 0);
    break;
  case 4:
    pointerNull = VELK_StartPage(h) == nullptr;
    break;
  case 5:
    r = VELK_EndPage(h);
    break;
  case 6:
    r = VELK_SetFont(h, 1, 10);
    break;
  case 7:
    r = VELK_SetFontAngle(h, 10);
    break;
  case 8:
    r = VELK_NewLine(h);
    break;
  case 9:
    r = VELK_EmitText(h, "x", 1);
    break;
  case 10:
    r = VELK_EmitTextBox(h, 1, 2, "x");
    break;
  case 11:
    r = VELK_EmitColor(h, 3);
    break;
  case 12:
    r = VELK_EmitColorRGB(h, 1, 2, 3);
    break;
  case 13:
    r = VELK_EmitStrokeColorRGB(h, 1, 2, 3);
    break;
  case 14:
    r = VELK_EmitMoveTo(h, 1, 2);
    break;
  case 15:
    r = VELK_EmitLineTo(h, 1, 2);
    break;
  case 16:
    r = VELK_EmitLineEnd(h);
    break;
  case 17:
    r = VELK_EmitRect(h, 1, 2, 3, 4);
    break;
  case 18:
    r = VELK_EmitCircle(h, 1, 2, 3);
    break;
  case 19:
    r = VELK_EmitCurveTo(h, 1, 2, 3, 4, 5, 6);
    break;
  case 20:
    r = VELK_EmitLineWidth(h, 2);
    break;
  default:
    r = VELK_WriteFile(h, rejected.c_str());
    if (Exists(rejected)) Fail("rejected handle", "a file was created", r);
    break;
  }
  if (r != -1 || !pointerNull) Fail("rejected handle", "accepted", which);
  if (!(velk::test::Snapshot::Of(doc) == before))
    Fail("rejected handle", "the document changed", which);
}

} // namespace

// AddressSanitizer's settings for this target, whoever runs it (an ASAN_OPTIONS of the
// caller's own wins). The library grows a page's text by reallocating it at its exact size
// on every append, and the sanitizer's reallocation always moves, so a run frees 3 MB on
// average in blocks of every size class from 1 to 128 KiB. With the default quarantine
// (256 MB of freed blocks) a worker held 730-870 MB (1.1 GB at its peak), 620 MB of it in
// the allocator's size classes, where blocks that left the quarantine stay resident. A
// 64 MB quarantine, still the frees of some twenty runs, with free pages given back every
// half second keeps it at less than half of that (FUZZING.md has the measurements).
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "quarantine_size_mb=64:allocator_release_to_os_interval_ms=500";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  velk::heap::FailAllocationAt(0);
  velk::writer::FailWriteAt(0);
  Input in(data, size);
  const std::string out = Folder() + "/out.pdf";
  VELK_Document *doc = VELK_Init();
  if (doc == nullptr) Fail("VELK_Init", "no document", 0);
  uint64_t allocArmed = 0, writeArmed = 0;

  while (!in.Done()) {
    if (doc == nullptr) { // an armed failure hit VELK_Init
      doc = VELK_Init();
      if (doc == nullptr && allocArmed == 0) Fail("VELK_Init", "no document", 0);
      allocArmed = 0;
      velk::heap::FailAllocationAt(0);
      continue;
    }
    const uint8_t op = in.Byte() % 31;
    const Before b = Take(doc);
    const bool page = b.current != nullptr;
    const int32_t m = b.mode;
    long r = 0;
    const char *name = "?";
    // Expected results without and with an allocation failure during the call.
    long expected = 0;
    std::vector<long> onFailure;

    switch (op) {
    case 0: {
      name = "VELK_NewObject";
      const int32_t kind =
          in.Byte() % 3 == 0 ? in.Number() : static_cast<int32_t>(in.Byte() % 12) - 1;
      VELK_DocObject *o = VELK_NewObject(doc, kind);
      r = o != nullptr;
      expected = 1;
      onFailure = {0};
      if (o &&
          (o->kind != kind || o->number != b.objectCount + 1 || o->text || doc->mode != MODE_IDLE))
        Fail(name, "the new object is not as made", kind);
      break;
    }
    case 1: {
      name = "VELK_StartPage";
      VELK_DocObject *c = VELK_StartPage(doc);
      r = c != nullptr;
      expected = 1;
      onFailure = {0};
      if (c && (c != doc->currentContents || c->kind != OBJ_CONTENTS || c->column != 0 ||
                c->paletteIndex != -1 || doc->objectCount != b.objectCount + 2 ||
                doc->mode != MODE_IDLE))
        Fail(name, "the new page is not as made", 0);
      if (!c && (doc->currentContents != b.current || doc->objectCount > b.objectCount + 1))
        Fail(name, "failed, yet moved the page or made its contents", 0);
      break;
    }
    case 2:
      name = "VELK_EndPage";
      r = VELK_EndPage(doc);
      expected = page ? 0 : -2;
      onFailure = {-1};
      if (page && doc->mode != (m == MODE_TEXT ? MODE_IDLE : m)) Fail(name, "mode", doc->mode);
      break;
    case 3: {
      name = "VELK_SetFont";
      const int32_t number = in.Number(), fontSize = in.Number();
      r = VELK_SetFont(doc, number, fontSize);
      expected = page ? 0 : -2;
      const int32_t size = page && fontSize > 0 && fontSize < 73 ? fontSize : b.fontSize;
      if (doc->fontSize != size) Fail(name, "font size", doc->fontSize);
      break;
    }
    case 4: {
      name = "VELK_SetFontAngle";
      const int32_t degrees = in.Number();
      r = VELK_SetFontAngle(doc, degrees);
      expected = page ? 0 : -2;
      const int32_t angle = page && degrees >= 0 && degrees <= 360 ? degrees : b.angle;
      if (doc->angle != angle) Fail(name, "angle", doc->angle);
      break;
    }
    case 5:
      name = "VELK_NewLine";
      r = VELK_NewLine(doc);
      expected = !page ? -2 : m == MODE_PATH ? -3 : 0;
      onFailure = {-1, -3};
      break;
    case 6: {
      name = "VELK_EmitText";
      const std::string text = in.Bytes();
      r = VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size()));
      expected = !page ? -2 : m == MODE_PATH ? -1 : 0;
      onFailure = {-1, -3};
      break;
    }
    case 7: {
      name = "VELK_EmitText without bytes";
      const uint32_t length = in.Byte() % 2 ? 0 : in.Raw32();
      r = VELK_EmitText(doc, nullptr, length);
      expected = !page ? -2 : length > 0 || m == MODE_PATH ? -1 : 0;
      onFailure = {-1, -3};
      if (length > 0 && page && doc->currentContents->textLength != b.currentLength)
        Fail(name, "appended", static_cast<long>(length));
      break;
    }
    case 8: {
      name = "VELK_EmitTextBox";
      const int32_t x = in.Number(), y = in.Number();
      const std::string text = in.Piece();
      r = VELK_EmitTextBox(doc, x, y, text.c_str());
      expected = !page ? -2 : text.empty() ? -4 : 0;
      onFailure = {-1, -3, -5, -6};
      break;
    }
    case 9:
      name = "VELK_EmitTextBox without text";
      r = VELK_EmitTextBox(doc, 0, 0, nullptr);
      expected = page ? -4 : -2;
      break;
    case 10: {
      name = "VELK_EmitColor";
      const int32_t index = in.Byte() % 2 ? static_cast<int32_t>(in.Byte() % 18) - 2 : in.Number();
      r = VELK_EmitColor(doc, index);
      expected = page ? 0 : -2;
      onFailure = {-1};
      if (page && doc->currentContents->paletteIndex != index)
        Fail(name, "index not recorded", index);
      if (doc->mode != m) Fail(name, "mode changed", doc->mode);
      break;
    }
    case 11:
    case 12: {
      name = op == 11 ? "VELK_EmitColorRGB" : "VELK_EmitStrokeColorRGB";
      const int32_t red = in.Number(), green = in.Number(), blue = in.Number();
      r = op == 11 ? VELK_EmitColorRGB(doc, red, green, blue)
                   : VELK_EmitStrokeColorRGB(doc, red, green, blue);
      expected = page ? 0 : -2;
      onFailure = {-1};
      if (doc->mode != m) Fail(name, "mode changed", doc->mode);
      break;
    }
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19: {
      static const char *const kNames[] = {
          "VELK_EmitMoveTo", "VELK_EmitLineTo",  "VELK_EmitLineEnd",  "VELK_EmitRect",
          "VELK_EmitCircle", "VELK_EmitCurveTo", "VELK_EmitLineWidth"};
      name = kNames[op - 13];
      int32_t v[6];
      for (int32_t &x : v) x = in.Number();
      switch (op) {
      case 13:
        r = VELK_EmitMoveTo(doc, v[0], v[1]);
        break;
      case 14:
        r = VELK_EmitLineTo(doc, v[0], v[1]);
        break;
      case 15:
        r = VELK_EmitLineEnd(doc);
        break;
      case 16:
        r = VELK_EmitRect(doc, v[0], v[1], v[2], v[3]);
        break;
      case 17:
        r = VELK_EmitCircle(doc, v[0], v[1], v[2]);
        break;
      case 18:
        r = VELK_EmitCurveTo(doc, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      default:
        r = VELK_EmitLineWidth(doc, v[0]);
        break;
      }
      expected = page ? 0 : -2;
      onFailure = {-1, -3};
      break;
    }
    case 20: {
      name = "VELK_AppendData";
      const std::string piece = in.Piece();
      r = VELK_AppendData(doc, piece.c_str());
      expected = page ? 0 : -2;
      onFailure = {-1};
      if (doc->mode != m) Fail(name, "mode changed", doc->mode);
      if (r == 0 && doc->currentContents->textLength != b.currentLength + piece.size())
        Fail(name, "not appended whole", r);
      break;
    }
    case 21:
      name = "VELK_AppendData without text";
      r = VELK_AppendData(doc, nullptr);
      expected = page ? -1 : -2;
      break;
    case 22: {
      name = "VELK_Compress";
      const int32_t flag = in.Number();
      r = VELK_Compress(doc, flag);
      expected = m != MODE_IDLE ? -3 : flag != 0 ? 1 : 0;
      if (doc->compress != (expected == -3 ? b.compress : expected))
        Fail(name, "flag", doc->compress);
      break;
    }
    case 23: {
      name = "VELK_WriteFile";
      r = VELK_WriteFile(doc, out.c_str());
      expected = 0;
      onFailure = {-1};
      if (writeArmed && velk::writer::WriteCount() >= writeArmed) {
        writeArmed = 0;
        velk::writer::FailWriteAt(0);
        if (r != -1) Fail(name, "a failed write was not reported", r);
        expected = -1;
      }
      if (r == 0) {
        const std::string problem = velk::test::CheckPdfStructure(
            Slurp(out), doc->firstObject, doc->compress != 0, velk::test::EncoderStream);
        if (!problem.empty()) Fail(name, problem.c_str(), r);
      }
      break;
    }
    case 24: {
      name = "VELK_FindObject";
      const int32_t kind = static_cast<int32_t>(in.Byte() % 11) - 1;
      size_t index = in.Byte() % (static_cast<size_t>(b.objectCount) + 1);
      VELK_DocObject *start = doc->firstObject;
      while (start && index--) start = start->next;
      VELK_DocObject *found = VELK_FindObject(start, kind);
      VELK_DocObject *first = start;
      while (first && first->kind != kind) first = first->next;
      if (found != first) Fail(name, "not the first object of the kind from start", kind);
      expected = r = 0;
      break;
    }
    case 25:
      CallRejected(doc, in);
      if (Tracing()) std::fprintf(stderr, "call with a rejected handle\n");
      continue;
    case 26:
      VELK_Done(doc);
      doc = VELK_Init();
      if (doc == nullptr && allocArmed == 0) Fail("VELK_Init", "no document", 0);
      allocArmed = 0;
      velk::heap::FailAllocationAt(0);
      continue;
    case 27:
      allocArmed = in.Byte() % 24 + 1;
      velk::heap::FailAllocationAt(allocArmed);
      continue;
    case 28:
      writeArmed = in.Byte() % 200 + 1;
      velk::writer::FailWriteAt(writeArmed);
      continue;
    case 30: {
      // Pseudo-random bytes (none zero) that do not compress, which mutations of the
      // input seldom make: the compressed writer writes them as a plain block.
      name = "VELK_AppendData of noise";
      std::string noise(static_cast<size_t>(in.Byte()) * 8 + 1, ' ');
      uint32_t seed = in.Byte();
      for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>((seed >> 16) % 255 + 1);
      }
      r = VELK_AppendData(doc, noise.c_str());
      expected = page ? 0 : -2;
      onFailure = {-1};
      break;
    }
    default: {
      name = "VELK_EmitText of many lines";
      const size_t length = static_cast<size_t>(in.Byte()) * 16 + 1;
      const std::string text(length, static_cast<char>(in.Byte()));
      r = VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size()));
      expected = !page ? -2 : m == MODE_PATH ? -1 : 0;
      onFailure = {-1, -3};
      break;
    }
    }

    // An armed allocation failure that came due in this call allows its failure codes.
    bool allocFailed = false;
    if (allocArmed && velk::heap::AllocationAttempts() >= allocArmed) {
      allocFailed = true;
      allocArmed = 0;
      velk::heap::FailAllocationAt(0);
    }
    bool allowed = r == expected;
    for (long f : onFailure) allowed = allowed || (allocFailed && r == f);
    if (!allowed)
      Fail(name, allocFailed ? "unexpected result after a failed allocation" : "unexpected result",
           r);
    if (!allocFailed && r == 0 && op != 23 && op != 24 && page) {
      // The mode a successful call leaves.
      int32_t mode = doc->mode;
      if ((op == 5 || op == 6 || op == 7 || op == 29) && mode != MODE_TEXT)
        Fail(name, "not in a text object", mode);
      if (op == 8 && mode != MODE_IDLE) Fail(name, "the text box left its text object open", mode);
      if (op >= 13 && op <= 19 && mode != MODE_PATH) Fail(name, "not in path mode", mode);
    }
    CheckRecord(name, doc, b);
    if (Tracing()) std::fprintf(stderr, "%s -> %ld\n", name, r);
  }
  VELK_Done(doc);
  velk::heap::FailAllocationAt(0);
  velk::writer::FailWriteAt(0);
  return 0;
}
