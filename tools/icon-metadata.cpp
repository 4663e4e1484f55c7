// SPDX-License-Identifier: MIT
#include "icon-metadata.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "glib-memory.h"
#include "key-file-lines.h"

namespace {

constexpr const char* GROUP = "Icon Data";
constexpr const char* DISPLAY_NAME = "DisplayName";

// A decimal integer as strtol reads it, clamped to 32 bits.
int32_t parse_coordinate(const char* text) {
  long value = strtol(text, nullptr, 10);
  return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

// What a file gave that the cache does not take as written, for whoever
// checks a theme, at the line of the key it is about where the lines are
// known; nobody asks where findings is null.
struct Notes {
  Findings* findings = nullptr;
  const KeyFileLines* lines = nullptr;

  explicit operator bool() const { return findings != nullptr; }
};

void note(const Notes& notes, std::string text, std::string_view key = {}) {
  if (!notes) return;
  const int line = notes.lines && !key.empty() ? notes.lines->line_of(GROUP, key) : 0;
  notes.findings->push_back({"", false, std::move(text), line});
}

// The key's value as the file holds it.
std::string raw_value(GKeyFile* key_file, const char* key) {
  GCharPtr value(g_key_file_get_value(key_file, GROUP, key, nullptr));
  return value ? value.get() : "";
}

void read_text_rect(GKeyFile* key_file, IconMetadata& metadata, const Notes& notes) {
  gsize length = 0;
  GError* error = nullptr;
  std::unique_ptr<gint, GFree> values(
      g_key_file_get_integer_list(key_file, GROUP, "EmbeddedTextRectangle", &length, &error));
  const bool absent = error && (error->code == G_KEY_FILE_ERROR_KEY_NOT_FOUND ||
                                error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND);
  if (error) g_error_free(error);
  if (!values || length != 4) {
    if (!absent)
      note(notes,
           "EmbeddedTextRectangle \"" + raw_value(key_file, "EmbeddedTextRectangle") +
               "\" is not four numbers; it is ignored",
           "EmbeddedTextRectangle");
    return;
  }
  metadata.has_text_rect = true;
  std::copy(values.get(), values.get() + 4, metadata.text_rect);
}

// Points separated by "|", each "x,y". A point without "," keeps its place
// as (0, 0).
void read_attach_points(GKeyFile* key_file, IconMetadata& metadata, const Notes& notes) {
  GCharPtr text(g_key_file_get_string(key_file, GROUP, "AttachPoints", nullptr));
  if (!text) return;
  GStrvPtr pieces(g_strsplit(text.get(), "|", -1));
  for (gchar** piece = pieces.get(); *piece; piece++) {
    AttachPoint point;
    if (const char* comma = strchr(*piece, ',')) {
      point.x = parse_coordinate(*piece);
      point.y = parse_coordinate(comma + 1);
    } else {
      note(notes, "attach point \"" + std::string(*piece) + "\" has no comma; it counts as 0,0",
           "AttachPoints");
    }
    metadata.attach_points.push_back(point);
  }
}

// One pair per key that begins with "DisplayName", in key order. A key the
// reader gives no value for (not UTF-8, or no plain "DisplayName" to fall
// back to) gives no pair.
void read_display_names(GKeyFile* key_file, IconMetadata& metadata, const Notes& notes) {
  GStrvPtr keys(g_key_file_get_keys(key_file, GROUP, nullptr, nullptr));
  if (!keys) return;
  for (gchar** key = keys.get(); *key; key++) {
    if (strncmp(*key, DISPLAY_NAME, strlen(DISPLAY_NAME)) != 0) continue;
    const char* open = strchr(*key, '[');
    const char* close = open ? strchr(open + 1, ']') : nullptr;
    std::string language = close ? std::string(open + 1, close) : "C";
    GCharPtr name(close ? g_key_file_get_locale_string(key_file, GROUP, DISPLAY_NAME,
                                                       language.c_str(), nullptr)
                        : g_key_file_get_string(key_file, GROUP, DISPLAY_NAME, nullptr));
    if (notes && !g_utf8_validate(raw_value(key_file, *key).c_str(), -1, nullptr))
      note(notes,
           std::string(*key) + " is not UTF-8; " +
               (name ? "the plain DisplayName stands for it" : "it is left out"),
           *key);
    else if (!name)
      note(notes,
           std::string(*key) +
               " gives no display name: the file has no plain DisplayName; it is left out",
           *key);
    if (name) metadata.display_names.push_back({std::move(language), name.get()});
  }
}

// Keys of [Icon Data] that no reader knows; those that start with X- are a
// program's own.
void check_keys(GKeyFile* key_file, const Notes& notes) {
  if (!notes) return;
  GStrvPtr keys(g_key_file_get_keys(key_file, GROUP, nullptr, nullptr));
  for (gchar** key = keys.get(); key && *key; key++) {
    const std::string_view name = *key;
    if (name == "EmbeddedTextRectangle" || name == "AttachPoints" ||
        name.substr(0, strlen(DISPLAY_NAME)) == DISPLAY_NAME || name.substr(0, 2) == "X-")
      continue;
    note(notes, "[Icon Data] " + std::string(name) + " is not a key of .icon files; it is ignored",
         name);
  }
}

IconMetadata metadata_of(GKeyFile* key_file, const Notes& notes) {
  IconMetadata metadata;
  read_text_rect(key_file, metadata, notes);
  read_attach_points(key_file, metadata, notes);
  read_display_names(key_file, metadata, notes);
  check_keys(key_file, notes);
  return metadata;
}

}  // namespace

IconMetadata icon_metadata_from_key_file(GKeyFile* key_file, Findings* notes) {
  return metadata_of(key_file, Notes{notes, nullptr});
}

std::optional<IconMetadata> parse_icon_metadata(const std::string& contents, Findings* notes) {
  KeyFilePtr key_file(g_key_file_new());
  g_key_file_set_list_separator(key_file.get(), ',');
  GError* error = nullptr;
  if (!g_key_file_load_from_data(key_file.get(), contents.data(), contents.size(),
                                 G_KEY_FILE_KEEP_TRANSLATIONS, notes ? &error : nullptr)) {
    if (error) {
      const KeyFileLines lines = read_key_file_lines(contents);
      notes->push_back(
          {"", false,
           std::string("cannot be read as a key file, so none of it is used: ") + error->message,
           lines.refused_line});
      g_error_free(error);
    }
    return std::nullopt;
  }
  if (!notes) return metadata_of(key_file.get(), Notes{});
  const KeyFileLines lines = read_key_file_lines(contents);
  return metadata_of(key_file.get(), Notes{notes, &lines});
}
