// SPDX-License-Identifier: MIT
#include "image-size.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache-format.h"

namespace {

// The signature, the IHDR chunk's length and type, its width and height.
constexpr size_t PNG_HEADER_SIZE = 24;
constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
constexpr uint32_t IHDR_LENGTH = 13;
// An XPM's comment and declaration come before its first string.
constexpr size_t XPM_HEADER_SIZE = 4096;
// Characters per pixel beyond this the image loader refuses.
constexpr long MAX_XPM_CHARS_PER_PIXEL = 31;

// Up to size bytes from the start of the file; empty when it cannot be read.
std::string read_start(int fd, size_t size) {
  std::string bytes(size, '\0');
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = pread(fd, &bytes[filled], size - filled, off_t(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += size_t(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<ImageSize> size_of(long width, long height) {
  if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX) return std::nullopt;
  return ImageSize{int(width), int(height)};
}

uint32_t card32_at(std::string_view bytes, size_t at) {
  return load_card32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

std::optional<ImageSize> png_size(std::string_view header) {
  if (header.size() < PNG_HEADER_SIZE || header.substr(0, 8) != PNG_SIGNATURE ||
      card32_at(header, 8) != IHDR_LENGTH || header.substr(12, 4) != "IHDR")
    return std::nullopt;
  return size_of(card32_at(header, 16), card32_at(header, 20));
}

// Where the character c is next, from at on, outside C comments, as the
// image loader seeks it; npos when it is not.
size_t seek_outside_comments(std::string_view text, size_t at, char c) {
  while (at < text.size() && text[at] != c) {
    if (text.compare(at, 2, "/*") == 0) {
      at = text.find("*/", at + 2);
      if (at == std::string_view::npos) return at;
      at += 2;
    } else {
      at++;
    }
  }
  return at < text.size() ? at : std::string_view::npos;
}

// The position after the word "XPM", standing between white space.
size_t after_xpm_word(std::string_view text) {
  for (size_t at = text.find("XPM"); at != std::string_view::npos; at = text.find("XPM", at + 1)) {
    const size_t end = at + 3;
    if ((at == 0 || g_ascii_isspace(text[at - 1])) &&
        (end == text.size() || g_ascii_isspace(text[end])))
      return end;
  }
  return std::string_view::npos;
}

// The first string after the "{" that follows the word XPM holds the width,
// the height, the number of colours and the characters per pixel.
std::optional<ImageSize> xpm_size(std::string_view header) {
  size_t at = after_xpm_word(header);
  if (at != std::string_view::npos) at = seek_outside_comments(header, at, '{');
  if (at != std::string_view::npos) at = seek_outside_comments(header, at + 1, '"');
  if (at == std::string_view::npos) return std::nullopt;
  const size_t end = header.find('"', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string values(header.substr(at + 1, end - at - 1));
  long fields[4];  // width, height, colours, characters per pixel
  const char* cursor = values.c_str();
  for (long& field : fields) {
    char* field_end;
    field = strtol(cursor, &field_end, 10);
    if (field_end == cursor) return std::nullopt;
    cursor = field_end;
  }
  if (fields[2] < 1 || fields[3] < 1 || fields[3] > MAX_XPM_CHARS_PER_PIXEL) return std::nullopt;
  return size_of(fields[0], fields[1]);
}

}  // namespace

std::optional<ImageSize> read_image_size(int fd, uint32_t suffix_flag) {
  return image_size_of(read_start(fd, image_header_size(suffix_flag)), suffix_flag);
}

size_t image_header_size(uint32_t suffix_flag) {
  if (suffix_flag == SUFFIX_PNG) return PNG_HEADER_SIZE;
  if (suffix_flag == SUFFIX_XPM) return XPM_HEADER_SIZE;
  return 0;
}

std::optional<ImageSize> image_size_of(std::string_view header, uint32_t suffix_flag) {
  if (suffix_flag == SUFFIX_PNG) return png_size(header);
  if (suffix_flag == SUFFIX_XPM) return xpm_size(header.substr(0, XPM_HEADER_SIZE));
  return std::nullopt;
}
