// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <stdexcept>

#include "cache-format.h"

namespace {

// Integers are written high byte first at the end of one growing string, and read back from any
// offset. The builders return the object, so a file can be spelled out as one chain of calls.
// Readers and set32 check the whole field with require_in before they touch it, so set32 can only
// overwrite bytes already appended.
void require_in(std::string_view bytes, uint64_t offset, uint64_t width) {
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that a
  // huge offset could overflow. With 10 bytes, width 4 at offset 8 throws, since 4 > 2.
  if (offset > bytes.size() || width > bytes.size() - offset)
    throw std::out_of_range(std::to_string(width) + " bytes at " + std::to_string(offset) +
                            " lie beyond the " + std::to_string(bytes.size()) + " bytes");
}

uint32_t byte_at(std::string_view bytes, uint64_t offset) {
  // Where char is signed, 0xFF would otherwise widen to 0xFFFFFFFF and swamp the other bytes in
  // the callers' OR.
  return static_cast<unsigned char>(bytes[offset]);
}

}  // namespace

Bytes& Bytes::card16(uint32_t value) {
  data.push_back(static_cast<char>(value >> 8));
  data.push_back(static_cast<char>(value));
  return *this;
}

Bytes& Bytes::card32(uint32_t value) {
  card16(value >> 16);
  return card16(value & 0xFFFF);
}

Bytes& Bytes::card32s(uint32_t value, size_t count) {
  for (size_t i = 0; i < count; i++) card32(value);
  return *this;
}

Bytes& Bytes::raw(std::string_view text) {
  data.append(text);
  return *this;
}

Bytes& Bytes::string(std::string_view text) {
  raw(text);
  return fill(stored_string_size(text.size()) - text.size(), 0);
}

Bytes& Bytes::fill(size_t count, unsigned char byte) {
  data.append(count, static_cast<char>(byte));
  return *this;
}

void Bytes::set32(uint32_t at, uint32_t value) {
  require_in(data, at, 4);
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t Bytes::get32(uint32_t at) const { return card32_at(data, at); }

uint32_t card32_at(std::string_view bytes, uint64_t offset) {
  require_in(bytes, offset, 4);
  return byte_at(bytes, offset) << 24 | byte_at(bytes, offset + 1) << 16 |
         byte_at(bytes, offset + 2) << 8 | byte_at(bytes, offset + 3);
}

uint16_t card16_at(std::string_view bytes, uint64_t offset) {
  require_in(bytes, offset, 2);
  return static_cast<uint16_t>(byte_at(bytes, offset) << 8 | byte_at(bytes, offset + 1));
}

std::string string_at(std::string_view bytes, uint64_t offset) {
  require_in(bytes, offset, 1);
  size_t end = bytes.find('\0', offset);
  if (end == std::string_view::npos)
    throw std::out_of_range("the string at " + std::to_string(offset) + " has no NUL");
  return std::string(bytes.substr(offset, end - offset));
}
