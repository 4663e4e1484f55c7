// SPDX-License-Identifier: MIT
// What an icon file holds, told by its first bytes, against what its name
// says: programs pick the loader by the suffix, so a .png that holds SVG
// or a JPEG image loads nowhere, and a build gives it no pixel data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class FileContent { empty, png, xpm, svg, gzip, jpeg, gif, unknown };

// How many first bytes content_of looks at.
constexpr size_t CONTENT_HEAD_SIZE = 256;

// What a file whose first bytes are head holds: a PNG, JPEG or GIF image or
// gzip data by their signatures, an XPM image by its "/* XPM */" comment,
// SVG by the "<" that starts its markup (after blanks or a byte order mark).
FileContent content_of(std::string_view head);

// Whether a file of the suffix flag (SUFFIX_PNG, SUFFIX_SVG or SUFFIX_XPM)
// may hold content: an .svg also holds gzip-compressed SVG.
bool content_fits_suffix(FileContent content, uint32_t suffix_flag);

// A check's words for a file of the suffix flag that holds content.
std::string content_mismatch_text(FileContent content, uint32_t suffix_flag);

// A check's words for a file named with a suffix of an icon file in other
// letter case (caps.PNG), which programs never find; nothing for another
// name.
std::optional<std::string> suffix_case_text(std::string_view name);
