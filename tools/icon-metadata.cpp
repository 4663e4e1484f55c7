// SPDX-License-Identifier: MIT
#include "icon-metadata.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "glib-memory.h"

namespace {

constexpr const char* GROUP = "Icon Data";
constexpr const char* DISPLAY_NAME = "DisplayName";

// A decimal integer as strtol reads it, clamped to 32 bits.
int32_t parse_coordinate(const char* text) {
  long value = strtol(text, nullptr, 10);
  return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

// What a file gave that the cache does not take as written, for whoever
// checks a theme; null when nobody asks.
using Notes = std::vector<std::string>*;

void note(Notes notes, std::string text) {
  if (notes) notes->push_back(std::move(text));
}

// The key's value as the file holds it.
std::string raw_value(GKeyFile* key_file, const char* key) {
  GCharPtr value(g_key_file_get_value(key_file, GROUP, key, nullptr));
  return value ? value.get() : "";
}

void read_text_rect(GKeyFile* key_file, IconMetadata& metadata, Notes notes) {
  gsize length = 0;
  GError* error = nullptr;
  std::unique_ptr<gint, GFree> values(
      g_key_file_get_integer_list(key_file, GROUP, "EmbeddedTextRectangle", &length, &error));
  const bool absent = error && (error->code == G_KEY_FILE_ERROR_KEY_NOT_FOUND ||
                                error->code == G_KEY_FILE_ERROR_GROUP_NOT_FOUND);
  if (error) g_error_free(error);
  if (!values || length != 4) {
    if (!absent)
      note(notes, "EmbeddedTextRectangle \"" + raw_value(key_file, "EmbeddedTextRectangle") +
                      "\" is not four numbers; it is ignored");
    return;
  }
  metadata.has_text_rect = true;
  std::copy(values.get(), values.get() + 4, metadata.text_rect);
}

// Points separated by "|", each "x,y". A point without "," keeps its place
// as (0, 0).
void read_attach_points(GKeyFile* key_file, IconMetadata& metadata, Notes notes) {
  GCharPtr text(g_key_file_get_string(key_file, GROUP, "AttachPoints", nullptr));
  if (!text) return;
  GStrvPtr pieces(g_strsplit(text.get(), "|", -1));
  for (gchar** piece = pieces.get(); *piece; piece++) {
    AttachPoint point;
    if (const char* comma = strchr(*piece, ',')) {
      point.x = parse_coordinate(*piece);
      point.y = parse_coordinate(comma + 1);
    } else {
      note(notes, "attach point \"" + std::string(*piece) + "\" has no comma; it counts as 0,0");
    }
    metadata.attach_points.push_back(point);
  }
}

// One pair per key that begins with "DisplayName", in key order. A key the
// reader gives no value for (not UTF-8, or no plain "DisplayName" to fall
// back to) gives no pair.
void read_display_names(GKeyFile* key_file, IconMetadata& metadata, Notes notes) {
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
      note(notes, std::string(*key) + " is not UTF-8; " +
                      (name ? "the plain DisplayName stands for it" : "it is left out"));
    else if (!name)
      note(notes, std::string(*key) +
                      " gives no display name: the file has no plain DisplayName; it is left out");
    if (name) metadata.display_names.push_back({std::move(language), name.get()});
  }
}

}  // namespace

IconMetadata icon_metadata_from_key_file(GKeyFile* key_file, std::vector<std::string>* notes) {
  IconMetadata metadata;
  read_text_rect(key_file, metadata, notes);
  read_attach_points(key_file, metadata, notes);
  read_display_names(key_file, metadata, notes);
  return metadata;
}

std::optional<IconMetadata> parse_icon_metadata(const std::string& contents,
                                                std::vector<std::string>* notes) {
  KeyFilePtr key_file(g_key_file_new());
  g_key_file_set_list_separator(key_file.get(), ',');
  GError* error = nullptr;
  if (!g_key_file_load_from_data(key_file.get(), contents.data(), contents.size(),
                                 G_KEY_FILE_KEEP_TRANSLATIONS, notes ? &error : nullptr)) {
    if (error) {
      note(notes, std::string("cannot be read as a key file, so none of it is used: ") +
                      error->message);
      g_error_free(error);
    }
    return std::nullopt;
  }
  return icon_metadata_from_key_file(key_file.get(), notes);
}
