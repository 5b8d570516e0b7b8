// sha256.h - SHA-256 of a memory buffer, as a lowercase hex string, for pinning the
// benchmark corpus.
#ifndef VELK_BENCH_SHA256_H
#define VELK_BENCH_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::bench {

std::string Sha256Hex(const uint8_t *data, size_t length);

} // namespace velk::bench

#endif
