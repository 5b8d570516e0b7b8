// write_file.cpp - VELK_WriteFile: the exported call around the writer, and what a
// cancellation of its thread gives back.
//
// Cancellation is disabled for the whole call except inside the stream's open and write
// calls (OutputStream::AllowCancellation), where the caller's own state holds: those
// system calls wait for the file, and a thread blocked there for ever (a pipe whose reader
// never reads) can still be cancelled. Nothing is held at those points but the stream,
// the blocks that it holds and the pages offered to the workers: no lock, no encoder
// record. The unwinding of a cancellation runs the one cleanup below, which gives them
// back. This file alone is built with unwind cleanups (CMakeLists.txt), so that the
// cleanup runs; the frames of the rest of the library, built without exceptions, are
// passed over.
#include "writer/write_call.h"

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VELK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace velk::writer {

namespace {

// Under AddressSanitizer: the frames that the unwinding passed over left their guard
// marks on the stack below this one, where the runtime's own calls at the end of the
// cleanup would then trip over them. Clears them.
void ForgetUnwoundFrames() {
#ifdef VELK_ADDRESS_SANITIZER
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void *low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    char *frame = static_cast<char *>(__builtin_frame_address(0));
    __asan_unpoison_memory_region(low, static_cast<size_t>(frame - static_cast<char *>(low)));
  }
  pthread_attr_destroy(&attributes);
#endif
}

// The cleanup of a cancellation at one of the stream's system calls.
void CancelWrite(void *arg) {
  ForgetUnwoundFrames();
  WriteCall &call = *static_cast<WriteCall *>(arg);
  if (call.prefetch != nullptr) call.prefetch->Release();
  call.out.Discard();
}

} // namespace

} // namespace velk::writer

extern "C" VELK_API int32_t VELK_WriteFile(VELK_Document *doc, const char *path) {
  using namespace velk;
  if (!document::CheckHandle(doc)) return VELK_ERR_HANDLE;
  int callerState = PTHREAD_CANCEL_DISABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &callerState);
  writer::WriteCall call;
  call.out.AllowCancellation(callerState == PTHREAD_CANCEL_ENABLE);
  int32_t result;
  pthread_cleanup_push(writer::CancelWrite, &call);
  result = writer::WriteTo(call, *doc, path);
  pthread_cleanup_pop(0);
  // A cancellation requested after the call's last write acts at the caller's next
  // cancellation point.
  pthread_setcancelstate(callerState, nullptr);
  return result;
}
