// SPDX-License-Identifier: MIT
// Decides whether a file is a well-formed icon cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The first check a file failed, in plain words, and the byte offset of the
// field it found at fault; or why the file could not be read at all.
struct CacheFault {
  std::string check;
  uint64_t offset = 0;
  std::string unreadable;  // the system's reason; empty when the file was read
};

// True when the file at path (links followed) is a regular file that maps
// and passes every check of the format: bounds of every field, counts,
// indices and flags, string contents, and the deserialisation of embedded
// pixel data. Prints nothing; on failure fills fault when given one.
bool verify_cache_file(const std::string& path, CacheFault* fault = nullptr);

// The same for the file open for reading at fd.
bool verify_cache_descriptor(int fd, CacheFault* fault = nullptr);

// The same checks on bytes already in memory; never reads outside them.
bool verify_cache_bytes(const unsigned char* bytes, size_t size, CacheFault* fault = nullptr);
