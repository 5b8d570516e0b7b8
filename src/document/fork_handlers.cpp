// fork_handlers.cpp - keeps the library usable in the child of a fork.
//
// A child process has only the thread that called fork. A lock that another thread held
// at that moment would stay held in the child for ever, and the static encoder record
// would stay busy. So before the fork the forking thread waits for the constant tables,
// for the static record and for every lock of the handle registry, in that order (the
// order in which calls take them), and after the fork the parent and the child both give
// them back. A thread that was inside the library at the fork goes on in the parent; in
// the child, where it does not exist, it held nothing.
#include "document/document.h"
#include "flate/encoder_state.h"
#include "flate/huffman_tree.h"

#include <pthread.h>

namespace velk::document {

namespace {

void BeforeFork() {
  flate::BuildStaticTables();
  flate::HoldStaticEncoder();
  LockRegistry();
}

void AfterFork() {
  UnlockRegistry();
  flate::ReleaseStaticEncoder();
}

__attribute__((constructor)) void InstallForkHandlers() {
  pthread_atfork(BeforeFork, AfterFork, AfterFork);
}

} // namespace

} // namespace velk::document
