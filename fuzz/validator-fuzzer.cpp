// SPDX-License-Identifier: MIT
// Arbitrary bytes as a cache file: the validator answers without crashing and
// without reading outside them (libFuzzer hands over a buffer of exactly
// that size, so AddressSanitizer sees every read past its end).
#include <cstddef>
#include <cstdint>

#include "cache-validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  verify_cache_bytes(data, size);
  return 0;
}
