// SPDX-License-Identifier: MIT
#include "messages.h"

// Builds, gathers and splits message text; formatted text is copied out of GLib's buffer before
// that is freed, while split lines are views, valid only as long as the text they came from.
std::string format_message(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gchar* text = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  std::string message = text;
  g_free(text);
  return message;
}

void append(Messages& messages, const Messages& more) {
  messages.insert(messages.end(), more.begin(), more.end());
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Counts the "\n" in, so "a\nb" gives "a\n" and "b".
    const size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}
