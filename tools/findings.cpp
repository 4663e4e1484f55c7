// SPDX-License-Identifier: MIT
#include "findings.h"

#include <glib.h>

#include <algorithm>

namespace {

// text with the bytes that shown() refuses as \xHH.
template <class Shown>
std::string escaped_where(std::string_view text, Shown shown) {
  std::string result;
  // Taking each byte as unsigned keeps those from 0x80 up positive, so shown can compare them with
  // 0x80 and the escape has two hex digits.
  for (unsigned char c : text) {
    if (shown(c)) {
      result += static_cast<char>(c);
    } else {
      // An escape takes four characters and a NUL: a newline becomes \x0a.
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\x%02x", c);
      result += escape;
    }
  }
  return result;
}

}  // namespace

std::string escaped(std::string_view text) {
  // The backslash is escaped too, as \x5c, so a name that really holds the text \x0a can't be
  // mistaken for an escaped newline.
  return escaped_where(text,
                       [](unsigned char c) { return g_ascii_isprint(c) && c != '"' && c != '\\'; });
}

std::string finding_line(const Finding& finding) {
  // Paths keep their characters beyond ASCII, which the locale shows.
  const std::string path =
      escaped_where(finding.path, [](unsigned char c) { return g_ascii_isprint(c) || c >= 0x80; });
  const std::string line = finding.line > 0 ? ":" + std::to_string(finding.line) : "";
  return path + line + (finding.error ? ": error: " : ": warning: ") + finding.text;
}

void sort_findings(Findings& findings) {
  // Whether a finding is an error plays no part in the order.
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.line != b.line ? a.line < b.line : a.text < b.text;
  });
}
