// SPDX-License-Identifier: MIT
// What a check of a theme finds, told in the form compilers use, so that
// editors and continuous integration can read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Finding {
  std::string path;  // the theme path joined with the entry it is about
  bool error;        // a build would fail or its cache be refused; else a warning
  std::string text;
  int line = 0;  // of the key file it is about, counted from 1; 0 for none
};

using Findings = std::vector<Finding>;

// "PATH: error: TEXT" or "PATH: warning: TEXT", "PATH:LINE: ..." where it
// has a line, with the bytes of the path that are not printable ASCII shown
// as \xHH, so that a finding stays on one line whatever the names hold.
std::string finding_line(const Finding& finding);

// Text with its bytes that are not printable ASCII, and the quote and the
// backslash, shown as \xHH.
std::string escaped(std::string_view text);

// Sorts findings by path, those of one path by line, and then by what they
// say.
void sort_findings(Findings& findings);
