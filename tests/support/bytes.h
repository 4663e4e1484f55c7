// SPDX-License-Identifier: MIT
// Big-endian bytes as a cache holds them: a builder that spells a file out
// field by field, and readers that take one apart. The readers throw
// std::out_of_range for a field beyond the bytes, so that a test fails and a
// fuzz target stops right there. No test framework is needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Bytes {
  std::string data;

  uint32_t here() const { return static_cast<uint32_t>(data.size()); }
  Bytes& card16(uint32_t value);
  Bytes& card32(uint32_t value);
  // count CARD32s of the same value, such as the offsets of empty buckets
  Bytes& card32s(uint32_t value, size_t count);
  Bytes& raw(std::string_view text);
  // A stored string: the bytes, a NUL and zero padding to a multiple of 4.
  Bytes& string(std::string_view text);
  Bytes& fill(size_t count, unsigned char byte);
  void set32(uint32_t at, uint32_t value);
  uint32_t get32(uint32_t at) const;
};

uint32_t card32_at(std::string_view bytes, uint64_t offset);
uint16_t card16_at(std::string_view bytes, uint64_t offset);
// The NUL-terminated string at offset; its NUL must lie in the bytes.
std::string string_at(std::string_view bytes, uint64_t offset);
