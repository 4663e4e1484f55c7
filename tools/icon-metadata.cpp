// SPDX-License-Identifier: MIT
#include "icon-metadata.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>


namespace {

constexpr const char* GROUP = "Icon Data";
constexpr const char* DISPLAY_NAME = "DisplayName";

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
struct GStrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using KeyFilePtr = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

// A decimal integer as strtol reads it, clamped to 32 bits.
int32_t parse_coordinate(const char* text) {
  long value = strtol(text, nullptr, 10);
  return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

void read_text_rect(GKeyFile* key_file, IconMetadata& metadata) {
  gsize length = 0;
  std::unique_ptr<gint, GFree> values(
      g_key_file_get_integer_list(key_file, GROUP, "EmbeddedTextRectangle", &length, nullptr));
  if (!values || length != 4) return;
  metadata.has_text_rect = true;
  std::copy(values.get(), values.get() + 4, metadata.text_rect);
}

// Points separated by "|", each "x,y". A point without "," keeps its place
// as (0, 0).
void read_attach_points(GKeyFile* key_file, IconMetadata& metadata) {
  GCharPtr text(g_key_file_get_string(key_file, GROUP, "AttachPoints", nullptr));
  if (!text) return;
  GStrvPtr pieces(g_strsplit(text.get(), "|", -1));
  for (gchar** piece = pieces.get(); *piece; piece++) {
    AttachPoint point;
    if (const char* comma = strchr(*piece, ',')) {
      point.x = parse_coordinate(*piece);
      point.y = parse_coordinate(comma + 1);
    }
    metadata.attach_points.push_back(point);
  }
}

// One pair per key that begins with "DisplayName", in key order. A key the
// reader gives no value for (not UTF-8, or no plain "DisplayName" to fall
// back to) gives no pair.
void read_display_names(GKeyFile* key_file, IconMetadata& metadata) {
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
    if (name) metadata.display_names.push_back({std::move(language), name.get()});
  }
}

}  // namespace

IconMetadata icon_metadata_from_key_file(GKeyFile* key_file) {
  IconMetadata metadata;
  read_text_rect(key_file, metadata);
  read_attach_points(key_file, metadata);
  read_display_names(key_file, metadata);
  return metadata;
}

std::optional<IconMetadata> read_icon_metadata(const std::string& path) {
  KeyFilePtr key_file(g_key_file_new(), g_key_file_free);
  g_key_file_set_list_separator(key_file.get(), ',');
  if (!g_key_file_load_from_file(key_file.get(), path.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS,
                                 nullptr))
    return std::nullopt;
  return icon_metadata_from_key_file(key_file.get());
}
