// SPDX-License-Identifier: MIT
#include "findings.h"

#include <glib.h>

#include <algorithm>

std::string escaped(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (g_ascii_isprint(c) && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  return shown;
}

std::string finding_line(const Finding& finding) {
  std::string path;
  for (unsigned char c : finding.path) {
    if (g_ascii_isprint(c) || c >= 0x80) {
      path += static_cast<char>(c);
    } else {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\x%02x", c);
      path += escape;
    }
  }
  return path + (finding.error ? ": error: " : ": warning: ") + finding.text;
}

void sort_findings(Findings& findings) {
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return a.path != b.path ? a.path < b.path : a.text < b.text;
  });
}
