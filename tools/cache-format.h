// SPDX-License-Identifier: MIT
// Layout constants of icon-theme.cache, shared by the writer and the validator.
//
// The file is big-endian throughout, every record is 4-aligned, and records
// refer to each other by absolute byte offsets.
#pragma once

#include <cstdint>

constexpr uint16_t CACHE_MAJOR_VERSION = 1;
constexpr uint16_t CACHE_MINOR_VERSION = 0;

constexpr uint32_t HEADER_SIZE = 12;
// The hash table follows the header directly.
constexpr uint32_t HASH_OFFSET = HEADER_SIZE;

// Ends a hash chain and marks an empty bucket; every other absent target is 0.
constexpr uint32_t NO_NODE = 0xFFFFFFFF;

constexpr uint32_t NAME_NODE_SIZE = 12;
constexpr uint32_t IMAGE_LIST_ENTRY_SIZE = 8;
constexpr uint32_t IMAGE_DATA_BLOCK_SIZE = 8;

// File-kind flags of an image entry.
constexpr uint32_t SUFFIX_XPM = 1;
constexpr uint32_t SUFFIX_SVG = 2;
constexpr uint32_t SUFFIX_PNG = 4;
constexpr uint32_t SUFFIX_ICON = 8;
constexpr uint32_t MAX_IMAGE_FLAGS = SUFFIX_XPM | SUFFIX_SVG | SUFFIX_PNG | SUFFIX_ICON;

// A directory index is a CARD16.
constexpr uint32_t MAX_DIRECTORIES = 65536;
// Offsets are kept below 2^31 so that readers may hold them in signed ints.
constexpr int64_t CACHE_SIZE_LIMIT = int64_t{1} << 31;

// What a cache can hold in an icon name, a directory path or a language tag:
// graphic ASCII, at most MAX_STRING_LENGTH bytes. Display names may be any
// UTF-8 text of that length.
constexpr uint32_t MAX_STRING_LENGTH = 1023;

// Why byte c cannot stand in an icon name, directory path or language tag,
// or null when it can.
constexpr const char* name_byte_fault(unsigned char c) {
  if (c > 0x20 && c < 0x7F) return nullptr;  // graphic ASCII, as g_ascii_isgraph tells
  if (c == ' ') return "holds a space";
  if (c < 0x20 || c == 0x7F) return "holds a control character";
  return "holds a byte outside ASCII";
}

// A CARD32 as the file holds it: most significant byte first.
inline void store_card32(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 24);
  at[1] = static_cast<unsigned char>(value >> 16);
  at[2] = static_cast<unsigned char>(value >> 8);
  at[3] = static_cast<unsigned char>(value);
}

// A CARD32 read back, or any other big-endian 32-bit field.
inline uint32_t load_card32(const unsigned char* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// Bytes a string occupies: its bytes, a NUL, zero padding to a multiple of 4.
constexpr uint32_t stored_string_size(uint64_t length) {
  return static_cast<uint32_t>((length + 4) & ~uint64_t{3});
}
