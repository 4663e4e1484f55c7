// SPDX-License-Identifier: MIT
// Arbitrary text as a .icon file, loaded the way the scanner loads one.
#include <glib.h>

#include <cstddef>
#include <cstdint>

#include "icon-metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GKeyFile* key_file = g_key_file_new();
  g_key_file_set_list_separator(key_file, ',');
  if (g_key_file_load_from_data(key_file, reinterpret_cast<const gchar*>(data), size,
                                G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
    icon_metadata_from_key_file(key_file);
  g_key_file_free(key_file);
  return 0;
}
