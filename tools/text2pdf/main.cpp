// velk-text2pdf - turn plain text into a PDF with the VELK library
//
// Every input is checked before any is read (input.cpp). Then each in turn is read into
// memory and laid out as pages of lines (pipeline.cpp), only to count its pages and note
// the characters its fonts must have; once the fonts are embedded, each is laid out again
// and drawn through the library with its header (render.cpp, header.cpp) page by page as
// the layout makes them, so that no more than a page or two of the layout is held at a
// time. The finished document is written to OUTPUT (output.cpp).
//
// Uses only the public headers, as any caller would: the library through velk.hpp.
// Memory running out anywhere in the command shows as std::bad_alloc, caught here; the
// library's own failures come back as velk::Result.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "characters.h"
#include "font_finder.h"
#include "font_libraries.h"
#include "font_packages.h"
#include "font_plan.h"
#include "header.h"
#include "input.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "page_frame.h"
#include "pipeline.h"
#include "render.h"
#include "transcode.h"
#include "velk.hpp"

namespace text2pdf {
namespace {

// An input of this many bytes or more is long: its first layout takes as long as looking
// for the fonts, about.
constexpr std::size_t kLongInput = 256 * 1024;

// The last moment the header can show: 9999-12-31 23:59:59 UTC.
constexpr long long kLastShownSecond = 253402300799LL;

// SOURCE_DATE_EPOCH, when set: 1 with *when set; 0 when unset; -1 after saying that it is
// not a number of seconds (an empty value included), or one past what the header shows.
int SourceDate(std::time_t *when) {
  const char *text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr) return 0;
  errno = 0;
  char *end;
  const long long seconds = std::strtoll(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 ||
      static_cast<long long>(static_cast<std::time_t>(seconds)) != seconds) {
    Complain("SOURCE_DATE_EPOCH is not a number of seconds since 1970: '%s'", text);
    return -1;
  }
  if (seconds > kLastShownSecond) {
    Complain("SOURCE_DATE_EPOCH is past 9999-12-31 23:59:59 UTC (%lld): '%s'", kLastShownSecond,
             text);
    return -1;
  }
  *when = static_cast<std::time_t>(seconds);
  return 1;
}

// What failed while an input was added.
enum class Added { kDone, kNoMemory, kFileLimit, kStatus };

// The exit status once an input could not be added, its failure told; 0 when it was added.
// status is the one a kStatus failure left.
int FailedStatus(Added added, const char *input, const char *output, int status) {
  switch (added) {
  case Added::kDone:
    return 0;
  case Added::kNoMemory:
    Complain("out of memory while building the document from %s", InputName(input));
    return kExitFailed;
  case Added::kFileLimit:
    ComplainFileLimit(output);
    return kExitFailed;
  case Added::kStatus:
    return status;
  }
  return 0;
}

// Starts f on a thread of its own in *thread; false when no thread could be had.
template <class F> bool StartThread(std::thread *thread, F f) {
  try {
    *thread = std::thread(std::move(f));
  } catch (const std::exception &) {
    return false;
  }
  // A new thread waits on this thread's processor until the scheduler moves one of the
  // two, which can take milliseconds while this thread keeps busy: a moment's sleep lets
  // it start at once, elsewhere.
  const timespec moment{0, 1000};
  nanosleep(&moment, nullptr);
  return true;
}

// While the fonts are looked for, subset and embedded, the heap grows (and shrinks) by 16 MiB
// or more at a time rather than by what each request needs: every change of its size is a
// system call that holds up the page faults of all of the process's threads meanwhile, and
// fontconfig and HarfBuzz make hundreds of them. Memory not touched costs nothing; but the
// setting holds for every thread's heap, and once the compression workers are at work on the
// pages their heaps each came to hold that much touched: it is put back before the drawing.
void GrowHeapInSteps(bool large) {
#ifdef __GLIBC__
  mallopt(M_TOP_PAD, large ? 16 << 20 : 128 << 10); // 128 KiB: the C library's own
#else
  (void)large;
#endif
}

// The system's fonts, looked for once the first input holds anything beyond ASCII.
// fontconfig takes some milliseconds to load its configuration and sort its fonts: for a
// long input that is done on a thread of its own while the input is laid out (as if some
// font were usable), and the fonts are let go on that thread too, while the pages are
// drawn (on a short input, starting the thread costs more than it saves). For a long file
// the thread can begin before the file is read, which takes a good part of that time: the
// look then takes what it opened, and if none comes the fonts are let go unused. Nothing
// else calls fontconfig meanwhile; the finder is used only once the look is over.
class SystemFonts {
public:
  SystemFonts() = default;
  SystemFonts(const SystemFonts &) = delete;
  SystemFonts &operator=(const SystemFonts &) = delete;
  ~SystemFonts() {
    if (worker_.joinable()) {
      LetGo();
      worker_.join();
    }
    if (gather_.joinable()) gather_.join(); // the look let go unwanted: it found no text
  }

  // Begins opening the fonts that pattern names on the thread before they are known to be
  // needed, unless a look began already. A look later (Look, with the same pattern) takes
  // them.
  void Begin(const char *pattern) {
    if (looked_ || worker_.joinable()) return;
    GrowHeapInSteps(true);
    early_ = true; // set before the thread starts, which reads it
    if (!StartThread(&worker_, [this, pattern] { Work(pattern, {}); })) {
      early_ = false;
      return;
    }
    // The characters' thread starts here too, before the file is read: a thread made while
    // the reading's page faults go on can wait a millisecond for its stack.
    StartGather({});
  }

  // Starts looking for the fonts that pattern names, the first time only: on the thread
  // when there is work to do meanwhile (or when it began already), else here and now. On
  // the thread, with a text (which must stay as it is until the look is over), the fonts'
  // round of the characters the text may show from them is made too, for the plan to take
  // if the layout notes just those.
  void Look(const char *pattern, bool meanwhile, std::string_view text = {}) {
    if (looked_) return;
    looked_ = true;
    GrowHeapInSteps(true);
    if (early_) {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = true;
      text_ = meanwhile ? text : std::string_view();
      changed_.notify_all();
      return;
    }
    if (!meanwhile || !StartThread(&worker_, [this, pattern, text] { Work(pattern, text); })) {
      Find(pattern, text); // here and now
      done_ = true;
    }
  }
  bool Looked() const { return looked_; }
  // Whether the look is still going on (cheap enough to ask often).
  bool Pending() const {
    return looked_ && worker_.joinable() && !done_.load(std::memory_order_acquire);
  }
  // Whether the fonts may be usable, without waiting: they are until the look says.
  bool MaybeUsable() const { return looked_ && (Pending() || usable_); }
  // Whether some font can draw characters Windows-1252 lacks, once the look is over;
  // false when there was none. Memory that ran out on the look shows here, as
  // std::bad_alloc.
  bool Usable() {
    if (!looked_) return false;
    if (worker_.joinable()) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return done_.load(std::memory_order_relaxed); });
    }
    if (noMemory_) {
      noMemory_ = false;
      throw std::bad_alloc();
    }
    return usable_;
  }
  // The fonts found, once Usable() said they are.
  FontFinder &Finder() { return finder_; }
  // The round made on the thread, if any, once Usable() said the fonts are usable.
  FontRound *Ahead() { return round_ ? &*round_ : nullptr; }
  // Lets the fonts go (on the thread, while the caller goes on, once its look is over);
  // neither the finder nor the round is to be used any more.
  void Close() {
    if (worker_.joinable()) {
      LetGo();
    } else {
      finder_.Close();
    }
  }

private:
  // The thread: the look, then the fonts kept until they may go.
  void Work(const char *pattern, std::string_view text) {
    Find(pattern, text);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.store(true, std::memory_order_release);
    changed_.notify_all();
    changed_.wait(lock, [this] { return lettingGo_; });
    lock.unlock();
    finder_.Close();
  }

  // Opens the fonts, and with a text (begun early: the text the look hands over, once it
  // does) makes the round of its characters.
  void Find(const char *pattern, std::string_view text) {
    if (!early_ && !text.empty()) StartGather(text);
    try {
      usable_ = finder_.Open(pattern) && finder_.AnyUsable();
    } catch (const std::bad_alloc &) {
      noMemory_ = true;
    }
    if (early_) text = Wanted();
    if (gather_.joinable()) gather_.join();
    if (noMemory_ || !usable_ || text.empty()) return;
    try {
      if (!gathered_) characters_ = CharactersForFonts(text);
      round_.emplace(MakeRound(finder_, std::move(characters_)));
    } catch (const std::bad_alloc &) {
      round_.reset(); // the plan makes its own
    }
  }

  // The characters the text may show from fonts are gathered while the fonts are opened, on a
  // thread of their own when one can be had (begun early: once the look hands the text over).
  void StartGather(std::string_view text) {
    StartThread(&gather_, [this, text] {
      const std::string_view t = early_ ? Wanted() : text;
      if (t.empty()) return;
      // HarfBuzz, which the fonts are opened with, loads here while fontconfig loads its
      // configuration on the fonts' thread.
      HarfBuzzLoaded();
      try {
        characters_ = CharactersForFonts(t);
        gathered_ = true;
      } catch (const std::bad_alloc &) {
        // gathered again on the fonts' thread, or the plan makes its own round
      }
    });
  }

  // Begun early: waits until the look is wanted, and gives the text it handed over; an
  // empty one when the fonts are let go unwanted.
  std::string_view Wanted() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return wanted_ || lettingGo_; });
    return wanted_ ? text_ : std::string_view();
  }

  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    lettingGo_ = true;
    changed_.notify_all();
  }

  FontFinder finder_;
  std::optional<FontRound> round_;
  std::thread worker_;
  // The characters' thread, and what it gathered (the fonts' thread's once it has joined it).
  std::thread gather_;
  std::vector<char32_t> characters_;
  bool gathered_ = false;
  // Between this thread and the worker: the look is wanted (with its text), it is over,
  // and the fonts may go.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> done_{false};
  bool wanted_ = false;
  std::string_view text_;
  bool lettingGo_ = false;
  bool early_ = false; // the thread began before the look
  bool looked_ = false;
  bool usable_ = false;
  bool noMemory_ = false;
};

bool BeyondAscii(const std::string &text) {
  return AsciiLength(reinterpret_cast<const unsigned char *>(text.data()), text.size()) !=
         text.size();
}

// What the first pass over an input tells, its pages dropped as they come: how many
// there are, its cells, the characters it shows from fonts (counted so that the font plan
// meets them in the order of a whole layout: those beyond the Basic Multilingual Plane as
// met, then those in it by value, then the marks over cells as met) and the characters
// the character rules substituted.
class Survey : public PageSink {
public:
  std::size_t TakePages(const Layout &layout, bool last) override {
    pages += layout.PageCount();
    lines += layout.pages[layout.PageCount()];
    if (last) {
      cells = layout.dropped + layout.Cells();
      attributed = layout.attributed;
    }
    return layout.PageCount();
  }
  void DropCharacters(const char32_t *characters, std::size_t n) override {
    segmentCells += n;
    for (std::size_t i = 0; i < n; i++) {
      const char32_t c = characters[i];
      if (c == 0 || c == Layout::kWideTail) continue;
      if (c < 0x10000) {
        if (bmp_.empty()) bmp_.resize(0x100);
        std::vector<std::size_t> &block = bmp_[c >> 8];
        if (block.empty()) block.assign(0x100, 0);
        block[c & 0xFF]++;
      } else {
        Count(astral_, c);
      }
    }
  }
  void DropMarks(const std::u32string &marks) override {
    for (char32_t m : marks) Count(marks_, m);
  }
  void DropSubstituted(const std::u32string &substituted) override {
    substituted_ += substituted.size();
    for (char32_t c : substituted) {
      const char *package = FontPackageFor(c);
      if (package != nullptr &&
          std::find(packages_.begin(), packages_.end(), package) == packages_.end())
        packages_.push_back(package);
    }
  }

  // Notes the characters shown from fonts in the plan, and lets go of their counts.
  void NoteInto(FontPlan &plan) {
    for (const auto &[c, times] : astral_.counted) plan.Note(c, times);
    for (std::size_t high = 0; high < bmp_.size(); high++) {
      const std::vector<std::size_t> &block = bmp_[high];
      for (std::size_t low = 0; low < block.size(); low++) {
        if (block[low] != 0) plan.Note(static_cast<char32_t>(high << 8 | low), block[low]);
      }
    }
    for (const auto &[c, times] : marks_.counted) plan.Note(c, times);
    std::vector<std::vector<std::size_t>>().swap(bmp_);
    astral_ = Tally();
    marks_ = Tally();
  }
  // The characters substituted, and the packages whose fonts have them.
  std::size_t Substituted() const { return substituted_; }
  const std::vector<std::string> &Packages() const { return packages_; }

  std::size_t pages = 0, cells = 0;
  std::size_t lines = 0, segmentCells = 0; // page lines, and the cells of segments
  bool attributed = false;

private:
  // Characters counted in the order first met.
  struct Tally {
    std::vector<std::pair<char32_t, std::size_t>> counted;
    std::unordered_map<char32_t, std::size_t> index;
  };
  static void Count(Tally &tally, char32_t c) {
    const auto [at, added] = tally.index.emplace(c, tally.counted.size());
    if (added) tally.counted.emplace_back(c, 0);
    tally.counted[at->second].second++;
  }

  // The counts of the Basic Multilingual Plane's characters, by their high byte: a block
  // of 256 once one of them is met (a whole table would be half a megabyte to clear).
  std::vector<std::vector<std::size_t>> bmp_;
  Tally astral_, marks_;
  std::size_t substituted_ = 0;
  std::vector<std::string> packages_;
};

// One input, read and surveyed: its bytes (UTF-8 unless raw) and how it is laid out again
// to be drawn.
struct Prepared {
  std::string text;
  LayoutSettings settings;
  PageStreamSettings stream;
  std::size_t pages = 0;
};

// Lays a prepared input out once without keeping its pages, as its settings say but for
// unicode, and tells the survey what it saw.
void SurveyInput(Prepared &p, bool unicode, Survey *survey) {
  p.settings.unicode = unicode;
  p.stream.attributed = false; // what the survey tells
  const auto layOut = [&] {
    *survey = Survey();
    return LayOutPages(p.text, p.settings, p.stream, *survey);
  };
  p.stream.numberWidth = GuessNumberWidth(p.text, p.settings);
  if (const std::size_t numbered = layOut();
      p.stream.numberWidth > 0 && numbered > 0 && NumberWidth(numbered) != p.stream.numberWidth) {
    // Lines that turned out empty (escape sequences only) made the guess too wide.
    p.stream.numberWidth = NumberWidth(numbered);
    layOut();
  }
  p.stream.attributed = survey->attributed;
  p.pages = survey->pages;
}

// Adds the cells of a surveyed input to *cells. Plain pages that would make a larger file
// than a PDF file can be are refused as soon as that is known: every cell of the layouts
// takes at least a byte of the pages' contents.
Added CountCells(const Options &opt, const Survey &survey, std::size_t *cells) {
  if (!opt.compress && *cells + survey.cells > static_cast<std::size_t>(kPdfFileLimit))
    return Added::kFileLimit;
  *cells += survey.cells;
  return Added::kDone;
}

// Reads one input and lays it out once without keeping its pages; its characters beyond
// Windows-1252 keep cells of their own when the system has fonts. While the fonts are
// looked for, it is laid out as if they were usable: with settle, again at once when they
// are not; else that is left to the caller (which may go on meanwhile).
Added PrepareInput(const char *input, const Options &opt, const LayoutSettings &layoutSettings,
                   std::size_t group, bool settle, SystemFonts &fonts, std::size_t *cells,
                   Survey *survey, Prepared *prepared, int *status) {
  std::string &text = prepared->text;
  if ((*status = ReadInput(input, &text)) != 0) return Added::kStatus;
  if (!opt.raw) {
    std::string utf8;
    if (ToUtf8(opt.encoding, text, &utf8) == Transcoded::kConverted) text.swap(utf8);
  }
  // Kept until it is drawn: no more room than its bytes.
  if (text.capacity() - text.size() > text.size() / 8) text.shrink_to_fit();
  if (!opt.raw && !fonts.Looked() && BeyondAscii(text)) {
    // The round made ahead is of this text's characters: of use when it is the only input.
    const bool meanwhile = text.size() >= kLongInput;
    fonts.Look(opt.font, meanwhile,
               meanwhile && opt.inputs.size() == 1 ? std::string_view(text) : std::string_view());
  }
  prepared->settings = layoutSettings;
  prepared->stream.group = group;
  SurveyInput(*prepared, fonts.MaybeUsable(), survey);
  if (settle && prepared->settings.unicode && !fonts.Usable())
    SurveyInput(*prepared, false, survey);
  return CountCells(opt, *survey, cells);
}

// Draws the pages of an input as the second layout makes them. A failure of the library
// or the file limit stops the drawing (the rest of the pages is dropped unseen).
class Drawing : public PageSink {
public:
  Drawing(PageRenderer &renderer, const std::size_t *contentsBytes)
      : renderer_(renderer), contentsBytes_(contentsBytes) {}
  std::size_t TakePages(const Layout &layout, bool last) override {
    if (failed != Added::kDone) return layout.PageCount();
    std::size_t taken = 0;
    if (!velk::Ok(renderer_.RenderPages(layout, last, &taken))) {
      failed = Added::kNoMemory;
    } else if (contentsBytes_ != nullptr &&
               *contentsBytes_ > static_cast<std::size_t>(kPdfFileLimit)) {
      failed = Added::kFileLimit;
    }
    return failed != Added::kDone ? layout.PageCount() : taken;
  }

  Added failed = Added::kDone;

private:
  PageRenderer &renderer_;
  const std::size_t *contentsBytes_;
};

// The drawing of an input laid out while the fonts are still looked for: its pages are
// held in the layout (up to a bound) until the look is over; then settle embeds the fonts
// and they are drawn. When settle says no (no usable fonts after all, or no memory), the
// layout stops with Unsettled.
class HeldDrawing : public PageSink {
public:
  struct Unsettled {};
  // The layout held at most: its cells, and the characters beside them (4 bytes a cell).
  static constexpr std::size_t kHeldBytes = 8 << 20;

  HeldDrawing(PageSink &drawing, const SystemFonts &fonts, std::function<bool()> settle)
      : drawing_(drawing), fonts_(fonts), settle_(std::move(settle)) {}
  std::size_t TakePages(const Layout &layout, bool last) override {
    if (!settled_) {
      if (!last && fonts_.Pending() && layout.Cells() + 4 * layout.characters.size() < kHeldBytes)
        return 0;
      settled_ = true;
      if (!settle_()) throw Unsettled();
    }
    return drawing_.TakePages(layout, last);
  }

private:
  PageSink &drawing_;
  const SystemFonts &fonts_;
  std::function<bool()> settle_;
  bool settled_ = false;
};

// Chooses, subsets and embeds the fonts of every character noted in the plan.
// Returns false when the library ran out of memory.
bool EmbedFonts(velk::Document &doc, FontPlan &plan, FontRound *ahead) {
  int32_t failure = 0;
  return plan.Embed(
      [&doc](const unsigned char *bytes, std::size_t length) {
        const int32_t number = VELK_AddFont(doc.get(), bytes, length);
        return number == VELK_ERR_FONT || number == VELK_ERR_FONT_NUMBER ? FontPlan::kRefused
                                                                         : number;
      },
      &failure, ahead);
}

// The one line at the end about characters that no font showed as themselves.
void TellMissing(const std::vector<Survey> &surveys, const FontPlan *plan) {
  std::size_t count = 0;
  std::vector<std::string> packages;
  if (plan != nullptr) {
    count = plan->Missing();
    packages = plan->Packages();
  } else {
    for (const Survey &survey : surveys) {
      count += survey.Substituted();
      for (const std::string &package : survey.Packages()) {
        if (std::find(packages.begin(), packages.end(), package) == packages.end())
          packages.push_back(package);
      }
    }
    std::sort(packages.begin(), packages.end());
  }
  if (count == 0) return;
  std::string cover;
  for (std::size_t i = 0; i < packages.size(); i++) {
    cover += i == 0 ? "; " : i + 1 < packages.size() ? ", " : " and ";
    cover += packages[i];
  }
  if (!packages.empty()) cover += count == 1 ? " would cover it" : " would cover them";
  if (plan != nullptr) {
    Complain("%zu character%s in no installed font, shown as a replacement mark%s", count,
             count == 1 ? " is" : "s are", cover.c_str());
  } else {
    Complain("no fonts found: %zu character%s outside Windows-1252 shown as stand-ins or '?'%s",
             count, count == 1 ? "" : "s", cover.c_str());
  }
}

// The shortest text whose pages are compressed while the later ones are drawn, and the
// fewest bytes of it a page: a shorter text is written before the workers would be of use, and
// the library leaves pages of less than a KiB of contents to the write anyway.
constexpr std::size_t kCompressAheadBytes = 64 * 1024;
constexpr std::size_t kCompressAheadPageBytes = 1024;

// Ends the process once the run is over, its output closed and its messages written (called at
// the end of Run too, before its own memory is given back): what is left, giving back the
// document's and the layout's memory, joining the threads that hold the fonts and the
// libraries' teardown, the system does at once. Builds with AddressSanitizer return, so that
// its leak check sees the run give everything back.
int Finished(int status) {
#if !defined(__SANITIZE_ADDRESS__)
  std::fflush(nullptr);
  std::_Exit(status);
#endif
  return status;
}

int Run(int argc, char **argv) {
  int status;
  const std::optional<Options> parsed = ParseCommandLine(argc, argv, &status);
  if (!parsed) return status;
  const Options &opt = *parsed;
  if ((status = CheckOutput(opt.output)) != 0) return status;
  std::time_t fixedTime = 0;
  const int fixed = SourceDate(&fixedTime);
  if (fixed < 0) return kExitFailed;
  std::vector<std::time_t> times;
  if ((status = CheckInputs(opt.inputs, opt.output, &times)) != 0) return status;
  velk::Document doc;
  const PageGeometry &g = opt.geometry;
  const bool ownSize =
      g.width != library::kPageWidth * 1000L || g.height != library::kPageHeight * 1000L;
  if (!doc || (!opt.compress && !velk::Ok(doc.Compress(false))) ||
      (ownSize && !velk::Ok(doc.SetDocumentPageSize(static_cast<double>(g.width) / 1000,
                                                    static_cast<double>(g.height) / 1000)))) {
    Complain("out of memory while building the document");
    return kExitFailed;
  }

  LayoutSettings layoutSettings;
  layoutSettings.columns = opt.columns > 0 ? opt.columns : g.Column(0).Columns(opt.fontSize);
  layoutSettings.lines = opt.lines > 0 ? opt.lines : g.Column(0).Lines(opt.fontSize);
  layoutSettings.tabSize = opt.tabSize;
  layoutSettings.raw = opt.raw;
  layoutSettings.lineNumbers = opt.lineNumbers;
  layoutSettings.truncate = opt.truncate;
  PageHeader header;
  std::size_t contentsBytes = 0;
  RenderSettings renderSettings;
  renderSettings.fontSize = opt.fontSize;
  renderSettings.geometry = g;
  renderSettings.borders = opt.borders;
  renderSettings.markWrapped = opt.markWrapped;
  renderSettings.pages = opt.pages;
  renderSettings.header = opt.header ? &header : nullptr;
  renderSettings.contentsBytes = opt.compress ? nullptr : &contentsBytes;
  PageRenderer renderer(doc, renderSettings);
  // Every input is laid out once before any is drawn, its pages counted and dropped: the
  // header needs the number of pages, and the fonts embedded are those all of the inputs
  // need. Then each is laid out again and drawn page by page.
  const auto group = static_cast<std::size_t>(g.columns);
  std::vector<Prepared> prepared(opt.inputs.size());
  std::vector<Survey> surveys(opt.inputs.size());
  // After the inputs: on the way out, the fonts' thread (which may be reading an input's
  // text) is joined before the texts go.
  SystemFonts fonts;
  // A long file whose start goes beyond ASCII is likely to need them: they are opened
  // while it is read.
  if (opt.inputs.size() == 1 && !opt.raw && LongFileBeyondAscii(opt.inputs[0], kLongInput))
    fonts.Begin(opt.font);
  std::optional<FontPlan> plan;
  std::size_t cells = 0;
  for (std::size_t k = 0; k < opt.inputs.size(); k++) {
    const char *input = opt.inputs[k];
    Added added;
    try {
      added = PrepareInput(input, opt, layoutSettings, group, opt.inputs.size() != 1, fonts, &cells,
                           &surveys[k], &prepared[k], &status);
    } catch (const std::bad_alloc &) {
      added = Added::kNoMemory;
    }
    if (const int failed = FailedStatus(added, input, opt.output, status); failed != 0)
      return failed;
  }
  // The pages of a long text are compressed by the library's workers, which start now, while
  // the later ones are drawn.
  std::size_t textBytes = 0, pages = 0;
  for (const Prepared &p : prepared) {
    textBytes += p.text.size();
    pages += p.pages;
  }
  if (opt.compress && textBytes >= kCompressAheadBytes &&
      textBytes >= kCompressAheadPageBytes * pages && !velk::Ok(doc.CompressAhead(true))) {
    Complain("out of memory while building the document");
    return kExitFailed;
  }
  // The headers' names may need the fonts when the inputs do not.
  const auto headerName = [&opt](const char *input) {
    return opt.title != nullptr ? opt.title : std::strcmp(input, "-") == 0 ? "stdin" : input;
  };
  if (opt.header && !fonts.Looked()) {
    bool beyond = BeyondAscii(opt.headerFormat.text) || BeyondAscii(opt.headerFormat.dateFormat);
    for (const char *input : opt.inputs) beyond = beyond || BeyondAscii(headerName(input));
    if (beyond) fonts.Look(opt.font, false);
  }
  const auto makeHeader = [&](std::size_t k) {
    return MakeHeader(headerName(opt.inputs[k]), fixed > 0 ? fixedTime : times[k], fixed > 0, g,
                      opt.headerFormat, plan ? &*plan : nullptr);
  };
  // Embeds the fonts that the inputs and headers need once the look is over, and lets the
  // fonts go: the plan holds all that the drawing needs of them. False when memory ran out.
  const auto embedFonts = [&]() -> bool {
    if (fonts.Usable()) {
      bool embedded;
      try {
        plan.emplace(fonts.Finder());
        for (Survey &survey : surveys) survey.NoteInto(*plan);
        if (opt.header) {
          for (std::size_t k = 0; k < opt.inputs.size(); k++)
            NoteHeader(makeHeader(k), *plan, (prepared[k].pages + group - 1) / group);
        }
        embedded = EmbedFonts(doc, *plan, fonts.Ahead());
      } catch (const std::bad_alloc &) {
        embedded = false;
      }
      if (!embedded) {
        Complain("out of memory while embedding fonts");
        return false;
      }
      renderSettings.fonts = &*plan;
    }
    fonts.Close();
    GrowHeapInSteps(false);
    return true;
  };
  const auto beginInput = [&](std::size_t k) {
    if (opt.header) header = makeHeader(k);
    renderer.BeginInput((prepared[k].pages + group - 1) / group);
  };
  // Ends the drawing of input k, or says why it failed.
  const auto drawn = [&](std::size_t k, Added added) {
    // Drawn: its bytes are not needed any more.
    std::string().swap(prepared[k].text);
    return FailedStatus(added, opt.inputs[k], opt.output, status);
  };
  std::size_t next = 0; // the first input not drawn yet
  if (opt.inputs.size() == 1 && prepared[0].settings.unicode) {
    // Laid out as if fonts were usable, while the look may still go on: laid out again to
    // be drawn at once, its pages held until the look is over and the fonts are embedded.
    enum class Settled { kNotYet, kDrawn, kNoFonts, kFailed } settled = Settled::kNotYet;
    Added added = Added::kDone;
    try {
      Drawing drawing(renderer, renderSettings.contentsBytes);
      HeldDrawing held(drawing, fonts, [&] {
        settled = !fonts.Usable() ? Settled::kNoFonts
                  : !embedFonts() ? Settled::kFailed
                                  : Settled::kDrawn;
        if (settled == Settled::kDrawn) beginInput(0);
        return settled == Settled::kDrawn;
      });
      Prepared &p = prepared[0];
      // The pages held grow as they are laid out: room for as many as may be held at once
      // saves moving them as they grow, and touching new memory twice.
      const Survey &s = surveys[0];
      PageStreamSettings stream = p.stream;
      if (s.cells + 4 * s.segmentCells < HeldDrawing::kHeldBytes) {
        stream.roomCells = s.cells;
        stream.roomLines = s.lines;
        stream.roomCharacters = s.segmentCells;
      }
      LayOutPages(p.text, p.settings, stream, held);
      added = drawing.failed;
    } catch (const HeldDrawing::Unsettled &) {
    } catch (const std::bad_alloc &) {
      added = Added::kNoMemory;
    }
    if (settled == Settled::kFailed) return kExitFailed;
    if (settled != Settled::kNoFonts) {
      next = 1;
      if (const int failure = drawn(0, added); failure != 0) return failure;
    } else {
      // The fonts turned out not to be usable: laid out again without them.
      try {
        cells = 0;
        SurveyInput(prepared[0], false, &surveys[0]);
        added = CountCells(opt, surveys[0], &cells);
      } catch (const std::bad_alloc &) {
        added = Added::kNoMemory;
      }
      if (const int failure = FailedStatus(added, opt.inputs[0], opt.output, status); failure != 0)
        return failure;
    }
  }
  if (next == 0 && !embedFonts()) return kExitFailed;
  for (std::size_t k = next; k < opt.inputs.size(); k++) {
    Added added = Added::kDone;
    try {
      beginInput(k);
      Prepared &p = prepared[k];
      Drawing drawing(renderer, renderSettings.contentsBytes);
      LayOutPages(p.text, p.settings, p.stream, drawing);
      added = drawing.failed;
    } catch (const std::bad_alloc &) {
      added = Added::kNoMemory;
    }
    if (const int failure = drawn(k, added); failure != 0) return failure;
  }
  if (renderer.PagesKept() == 0) {
    Complain("no page of the document is in --pages=%s: it has %zu", opt.pagesGiven,
             renderer.PagesMade());
    return kExitFailed;
  }
  CatchSignals();
  status = WriteOutput(doc, opt.output);
  if (status == 0) TellMissing(surveys, plan ? &*plan : nullptr);
  return Finished(status);
}

} // namespace
} // namespace text2pdf

int main(int argc, char **argv) {
  int status;
  try {
    status = text2pdf::Run(argc, argv);
  } catch (const std::bad_alloc &) {
    text2pdf::Complain("out of memory while reading the command line");
    status = text2pdf::kExitFailed;
  }
  return text2pdf::Finished(status);
}
