// readability_probe.cpp - tells whether memory at an address can be read, without
// faulting.
//
// The kernel copies the bytes for us with process_vm_readv on our own process: an
// unmapped or unreadable address makes the call fail with EFAULT instead of raising a
// signal, and no sanitizer instruments the remote side of the copy, so probing a stale
// pointer is not reported as a use of freed memory. Where that call is refused (some
// sandboxes filter it), a write of the bytes into a pipe gives the same answer.
#include "document/document.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace velk::document {

namespace {

bool ProbeWithPipe(const void *address, void *copy, size_t size) {
  static int pipeEnds[2] = {-1, -1};
  if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  ssize_t written = write(pipeEnds[1], address, size);
  if (written != static_cast<ssize_t>(size)) {
    if (written > 0) {
      char drain[64];
      while (read(pipeEnds[0], drain, sizeof drain) > 0) {
      }
    }
    return false;
  }
  return read(pipeEnds[0], copy, size) == static_cast<ssize_t>(size);
}

} // namespace

bool ProbeReadable(const void *address, void *copy, size_t size) {
  struct iovec local = {copy, size};
  struct iovec remote = {const_cast<void *>(address), size};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return true;
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) return ProbeWithPipe(address, copy, size);
  return false;
}

} // namespace velk::document
