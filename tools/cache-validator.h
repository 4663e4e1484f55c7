// Decides whether a file is a well-formed icon cache.
#pragma once

#include <cstddef>
#include <string>

// True when the file at path maps and passes every check of the format:
// bounds of every field, counts, indices and flags, string contents, and
// the deserialisation of embedded pixel data. Prints nothing.
bool verify_cache_file(const std::string& path);

// The same checks on bytes already in memory; never reads outside them.
bool verify_cache_bytes(const unsigned char* bytes, size_t size);
