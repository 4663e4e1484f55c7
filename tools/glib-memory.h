// SPDX-License-Identifier: MIT
// GLib's allocations held by unique pointers, so that every return path
// frees them.
#pragma once

#include <glib.h>

#include <memory>

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
struct GStrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct KeyFileFree {
  void operator()(GKeyFile* key_file) const { g_key_file_free(key_file); }
};

using GCharPtr = std::unique_ptr<gchar, GFree>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;
