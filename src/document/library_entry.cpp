// library_entry.cpp - the shared library's entry routine.
//
// The loader tells the library when it is loaded into a process and unloaded from it
// (and, on some platforms, when threads start and end). The library keeps no per-process
// or per-thread resources of its own, so it accepts every notification and does nothing.
namespace velk {

enum class LoadNotice { ProcessAttach, ProcessDetach, ThreadAttach, ThreadDetach };

// Returns true: every notification is accepted.
bool LibraryEntry(LoadNotice) {
  return true;
}

namespace {
__attribute__((constructor)) void OnLoad() {
  LibraryEntry(LoadNotice::ProcessAttach);
}
__attribute__((destructor)) void OnUnload() {
  LibraryEntry(LoadNotice::ProcessDetach);
}
} // namespace

} // namespace velk
