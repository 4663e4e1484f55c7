// SPDX-License-Identifier: MIT
#include "locale-text.h"

#include <glib.h>

#include <string_view>

namespace {

// Valid UTF-8 in place of text, each byte that is not shown as \xHH.
std::string escape_invalid_utf8(std::string_view text) {
  std::string valid;
  while (!text.empty()) {
    const gchar* end = nullptr;
    g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
    const size_t good = static_cast<size_t>(end - text.data());
    valid.append(text.data(), good);
    if (good == text.size()) break;
    char escape[8];
    g_snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[good]));
    valid += escape;
    text.remove_prefix(good + 1);
  }
  return valid;
}

// Typographic characters of the messages and the help, in each language's
// catalogue too (German and French quotes, the no-break space of French),
// and the ASCII forms that stand for them in a set that lacks them.
struct AsciiForm {
  const char* typographic;
  const char* ascii;
};
constexpr AsciiForm ASCII_FORMS[] = {
    {"“", "\""}, {"”", "\""}, {"„", "\""}, {"«", "\""}, {"»", "\""},
    {"‘", "'"},  {"’", "'"},  {"…", "..."}, {"\u00a0", " "},
};

bool holds(const char* charset, const char* character) {
  gchar* converted = g_convert(character, -1, charset, "UTF-8", nullptr, nullptr, nullptr);
  g_free(converted);
  return converted != nullptr;
}

// text with each typographic character that charset cannot hold in its
// ASCII form.
std::string with_ascii_forms(std::string text, const char* charset) {
  for (const AsciiForm& form : ASCII_FORMS) {
    const std::string_view typographic = form.typographic;
    size_t at = text.find(typographic);
    if (at == std::string::npos || holds(charset, form.typographic)) continue;
    for (; at != std::string::npos; at = text.find(typographic, at))
      text.replace(at, typographic.size(), form.ascii);
  }
  return text;
}

// ASCII, which every locale's set holds, for a set that the system cannot
// convert to: each other character becomes "?".
std::string ascii_only(const std::string& utf8) {
  std::string ascii;
  for (const gchar* c = utf8.c_str(); *c; c = g_utf8_next_char(c))
    ascii += static_cast<unsigned char>(*c) < 0x80 ? *c : '?';
  return ascii;
}

}  // namespace

std::string to_locale_charset(const char* message, const char* charset) {
  const std::string valid = with_ascii_forms(escape_invalid_utf8(message), charset);
  gchar* converted = g_convert_with_fallback(valid.c_str(), -1, charset, "UTF-8", "?", nullptr,
                                             nullptr, nullptr);
  if (!converted) return ascii_only(valid);
  std::string text = converted;
  g_free(converted);
  return text;
}
