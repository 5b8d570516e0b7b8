// encoder_fuzzer.cpp - the zlib stream encoder against zlib's inflate, with any target.
//
// Input: byte 0 picks how the target size is chosen, bytes 1-2 are a number for that,
// byte 3 can ask for the payload to be stretched into a larger source (so that short
// inputs still reach the window slide, long chains and the block limits), the rest is the
// payload (byte 3 from 0xC0 on: 2 KiB for 0xC0, 4 KiB for 0xC1, ... 128 KiB). Each run
// checks:
// - with a generous target the stream is complete: it begins 78 9C, its length is at most
//   the bound below, and zlib inflates it (checking the Adler-32) back to the source;
// - with the chosen target, in a heap block of exactly that size (AddressSanitizer sees any
//   byte written outside it; without the sanitizer, guard bytes behind it must stay
//   untouched), the result is the same full length whatever the target (targets of 6 bytes
//   or less give targetSize + 1); the result fits the target exactly when the generous
//   stream does, and then the target holds that very stream.
// The encoder reports a target that is too small on standard error; run the fuzzer with
// -close_fd_mask=2 to keep those messages out of its output.
#include "flate/zlib_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELK_FUZZ_ASAN 1
#endif

namespace {

#ifdef VELK_FUZZ_ASAN
constexpr size_t kGuard = 0;
#else
constexpr size_t kGuard = 64;
#endif
constexpr uint8_t kGuardByte = 0xA5;
// Stretch bytes from this value on ask for a source of 2, 4, ... 128 KiB; below it the
// payload is the source as it is, which keeps most runs short.
constexpr uint8_t kStretchFrom = 0xC0;

[[noreturn]] void Fail(const char *what, size_t sourceSize, size_t targetSize, long result) {
  std::fprintf(stderr, "encoder fuzzer: %s (source %zu bytes, target %zu, result %ld)\n", what,
               sourceSize, targetSize, result);
  std::abort();
}

bool Inflates(const uint8_t *stream, size_t length, const uint8_t *source, size_t size) {
  std::vector<uint8_t> out(size + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t *>(stream);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&z, Z_FINISH);
  const bool complete = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
  inflateEnd(&z);
  return complete && (size == 0 || std::memcmp(out.data(), source, size) == 0);
}

// The longest stream the encoder may give for n bytes: blocks that cannot be stored take
// at most 9 bits per literal, stored blocks 5 bytes per block of up to 64 KiB, plus block
// headers and the 6 bytes of framing; doubled margins on top.
size_t Bound(size_t n) {
  return n + n / 8 + 10 * (n / 16384 + 1) + 64;
}

// The payload stretched to length bytes: repeated copies, each with a different byte
// changed every so often, so that the source has both long matches and fresh literals.
std::vector<uint8_t> Stretch(const uint8_t *payload, size_t size, size_t length) {
  std::vector<uint8_t> out(length);
  if (size == 0) return out;
  for (size_t i = 0; i < length; ++i) {
    const size_t copy = i / size;
    uint8_t b = payload[i % size];
    if ((i % size) == copy % size) b = static_cast<uint8_t>(b + copy);
    out[i] = b;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0];
  const uint32_t number = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8;
  const uint8_t stretch = data[3];
  const uint8_t *payload = data + 4;
  const size_t payloadSize = size - 4;

  // Stretched sources live in a block of their exact size too, so that reads past the
  // source's end are seen; otherwise the fuzzer's own input block is the source.
  std::vector<uint8_t> stretched;
  const uint8_t *source = payload;
  size_t n = payloadSize;
  if (stretch >= kStretchFrom && payloadSize != 0) {
    stretched =
        Stretch(payload, payloadSize, static_cast<size_t>(stretch - kStretchFrom + 1) * 2048);
    source = stretched.data();
    n = stretched.size();
  }

  // A generous target: the whole stream.
  const size_t generous = Bound(n);
  std::vector<uint8_t> full(generous);
  const int32_t length = velk::flate::CompressToZlib(full.data(), static_cast<uint32_t>(generous),
                                                     source, static_cast<uint32_t>(n));
  if (length < 8 || static_cast<size_t>(length) > generous)
    Fail("the stream is longer than its bound", n, generous, length);
  if (full[0] != 0x78 || full[1] != 0x9C) Fail("the header is not 78 9C", n, generous, length);
  if (!Inflates(full.data(), static_cast<size_t>(length), source, n))
    Fail("zlib does not inflate the stream to the source", n, generous, length);

  // A target of the chosen size.
  size_t target;
  switch (mode % 4) {
  case 0: // anywhere up to a little past the stream's length
    target = number % (static_cast<size_t>(length) + 16);
    break;
  case 1: // at or just below the length, where the trailer loses its room first
    target = static_cast<size_t>(length) - std::min<size_t>(number % 16, length);
    break;
  case 2: // tiny targets
    target = number % 10;
    break;
  default: // the number as it is
    target = number;
    break;
  }
  uint8_t *block = static_cast<uint8_t *>(std::malloc(target + kGuard));
  std::memset(block, kGuardByte, target + kGuard);
  const int32_t result = velk::flate::CompressToZlib(block, static_cast<uint32_t>(target), source,
                                                     static_cast<uint32_t>(n));
  for (size_t i = target; i < target + kGuard; ++i)
    if (block[i] != kGuardByte) Fail("a byte was written behind the target", n, target, result);
  const int32_t expected = target <= 6 ? static_cast<int32_t>(target) + 1 : length;
  if (result != expected) Fail("the result depends on the target size", n, target, result);
  if (static_cast<size_t>(result) <= target) {
    if (std::memcmp(block, full.data(), static_cast<size_t>(result)) != 0)
      Fail("a stream that fits differs from the generous one", n, target, result);
    if (!Inflates(block, static_cast<size_t>(result), source, n))
      Fail("zlib does not inflate a stream that fits", n, target, result);
  }
  std::free(block);
  return 0;
}
