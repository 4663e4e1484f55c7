// SPDX-License-Identifier: MIT
#include "file-content.h"

#include <glib.h>

#include "cache-format.h"
#include "findings.h"
#include "paths.h"
#include "theme-scanner.h"

namespace {

// Classifies a file by its first bytes and words what is wrong with its content or its name.
// content_of yields a FileContent, which content_fits_suffix compares with a suffix flag and
// content_mismatch_text turns into a message. Only leading bytes are compared, nothing is parsed.
// suffix_case_text stands apart: it looks at the name alone.
const char* content_name(FileContent content) {
  switch (content) {
    case FileContent::png:
      return "a PNG image";
    case FileContent::xpm:
      return "an XPM image";
    case FileContent::svg:
      return "SVG";
    case FileContent::gzip:
      return "gzip data";
    case FileContent::jpeg:
      return "a JPEG image";
    case FileContent::gif:
      return "a GIF image";
    case FileContent::empty:
    case FileContent::unknown:
      break;
  }
  return "data of no image format";
}

}  // namespace

// Binary signatures are compared with the untouched head; only the text formats may follow a byte
// order mark and white space. A mark, a newline and "<svg" therefore give svg, while white space
// alone gives unknown, not empty.
FileContent content_of(std::string_view head) {
  if (head.empty()) return FileContent::empty;
  if (has_prefix(head, "\x89PNG\r\n\x1a\n")) return FileContent::png;
  if (has_prefix(head, "\xff\xd8\xff")) return FileContent::jpeg;
  if (has_prefix(head, "GIF87a") || has_prefix(head, "GIF89a")) return FileContent::gif;
  if (has_prefix(head, "\x1f\x8b")) return FileContent::gzip;
  if (has_prefix(head, "\xef\xbb\xbf")) head.remove_prefix(3);
  while (!head.empty() && g_ascii_isspace(head.front())) head.remove_prefix(1);
  if (has_prefix(head, "/* XPM */")) return FileContent::xpm;
  // Any markup counts, HTML too; whether it loads as SVG is for the loader to tell.
  if (has_prefix(head, "<")) return FileContent::svg;
  return FileContent::unknown;
}

bool content_fits_suffix(FileContent content, uint32_t suffix_flag) {
  switch (suffix_flag) {
    case SUFFIX_PNG:
      return content == FileContent::png;
    case SUFFIX_XPM:
      return content == FileContent::xpm;
    // Gzip data fits because an SVG may be stored compressed.
    case SUFFIX_SVG:
      return content == FileContent::svg || content == FileContent::gzip;
  }
  return true;
}

std::string content_mismatch_text(FileContent content, uint32_t suffix_flag) {
  const char* format = suffix_flag == SUFFIX_PNG   ? "PNG"
                       : suffix_flag == SUFFIX_XPM ? "XPM"
                                                   : "SVG";
  // Handled first, since content_name has no wording of its own for an empty file.
  if (content == FileContent::empty)
    return std::string("is empty: no program can load it as ") + format;
  return std::string("holds ") + content_name(content) + ", not the " + format +
         " its name says: programs that load it by its name fail, and a build gives it no "
         "pixel data";
}

std::optional<std::string> suffix_case_text(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A suffix that is already recognized needs no text. "a.PNG" goes on and is matched once lowered
  // to ".png"; "a.txt" is still unknown when lowered and gives nothing.
  if (dot == std::string_view::npos || suffix_flag(name) != 0) return std::nullopt;
  std::string suffix(name.substr(dot));
  for (char& c : suffix) c = g_ascii_tolower(c);
  if (suffix_flag(suffix) == 0) return std::nullopt;
  return "has the suffix \"" + escaped(name.substr(dot)) + "\", which programs do not take for \"" +
         suffix + "\": they never find this icon";
}
