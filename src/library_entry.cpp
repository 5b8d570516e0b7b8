// library_entry.cpp - what the library sets up for the process when it is loaded, and
// stops when it is unloaded.
//
// At load the library installs the fork handlers below (as do the registry and the
// encoder before they first take a lock, for programs that link the library's objects
// statically, where nothing runs at load). Thread starts and ends need nothing, since
// each thread's encoder record is released by the thread's own end. At unload, and at the
// process's exit, the worker pool's threads (if it was started) are stopped, each after
// the page it is compressing, and joined, so that no thread runs the library's code once
// it is gone; the C library drops the fork handlers of a library that is unloaded.
//
// The fork handlers keep the library usable in the child of a fork. A child process has
// only the thread that called fork. A lock that another thread held at that moment would
// stay held in the child for ever, and the static encoder record would stay busy. So
// before the fork the forking thread waits for the static record, for every lock of the
// handle registry and for the worker pool's lock, in that order (the order in which calls
// take them; a thread that holds the pool's lock waits for nothing else), and after the fork the
// parent and the child both give them back. The child has none of the pool's workers: its pool
// starts afresh at its first write that uses it. A thread that was inside the library at the fork
// goes on in the parent; in the child, where it does not exist, it held nothing.
//
// The rules that keep forks and cancellations safe. Every lock, encoder record and blocking
// call of the library keeps them, and a new one must keep them too:
// - Fork: the handlers wait for the static encoder record, the registry's stripes and the
//   pool's lock, and for nothing else; none of them is ever held across a call that can
//   wait for something outside the library (an open or write of a file, a condition
//   variable, a lock of the caller's). An encoder record is leased only for the length of
//   one compression, which waits for nothing, and a write holds none while it writes; so a
//   fork waits at most for the compressions under way, never for a write blocked on its
//   file.
// - Records: a record that another thread holds at the fork (its own record, a worker's)
//   is never handed out in the child, where that thread does not exist; the child's thread
//   takes the static record, free after the handlers, or makes fresh ones when it needs
//   them.
// - Cancellation: no call but VELK_WriteFile reaches a cancellation point, and that call
//   disables cancellation except inside the open and writes of its file (write_file.cpp),
//   where the caller's own state holds. There it holds no lock and no record, only what
//   its one cancellation cleanup gives back: the stream, the blocks that the stream holds,
//   the pages offered to the workers.
#include "library_entry.h"

#include "base/worker_pool.h"
#include "document/document.h"
#include "flate/encoder_state.h"

#include <pthread.h>

namespace velk {

namespace {

void BeforeFork() {
  flate::HoldStaticEncoder();
  document::LockRegistry();
  pool::BeforeFork();
}

void AfterForkInParent() {
  pool::AfterForkInParent();
  document::UnlockRegistry();
  flate::ReleaseStaticEncoder();
}

void AfterForkInChild() {
  pool::AfterForkInChild();
  document::UnlockRegistryInChild();
  flate::ReleaseStaticEncoder();
}

} // namespace

void InstallForkHandlers() {
  // A function-local static is initialized once, even when threads arrive together.
  static const bool installed =
      pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
}

namespace {
__attribute__((constructor)) void OnLoad() {
  InstallForkHandlers();
}
// The workers run the library's code: they end before it is unmapped.
__attribute__((destructor)) void OnUnload() {
  pool::Shutdown();
}
} // namespace

} // namespace velk
