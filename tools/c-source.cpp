// SPDX-License-Identifier: MIT
#include "c-source.h"

#include <glib.h>
#include <glib/gprintf.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "theme-dir.h"

// Reads the whole cache from fd before printing anything, so a failed read only adds a message to
// failure and returns false; cache_path serves just that message.
bool print_c_source(int fd, const std::string& cache_path, const char* name, Messages& failure) {
  const std::optional<std::string> contents = read_open_file(fd, SIZE_MAX);
  if (!contents) {
    failure.push_back(format_message(_("Could not print the cache as C source: %s: %s\n"),
                                     cache_path.c_str(), g_strerror(errno)));
    return false;
  }
  const gsize length = contents->size();
  g_printf("#ifdef __SUNPRO_C\n");
  // name is printed as it stands, so it has to be a valid C identifier.
  g_printf("#pragma align 4 (%s)\n", name);
  g_printf("#endif\n");
  g_printf("#ifdef __GNUC__\n");
  g_printf("static const guint8 %s[] __attribute__ ((__aligned__ (4))) = \n", name);
  g_printf("#else\n");
  g_printf("static const guint8 %s[] = \n", name);
  g_printf("#endif\n");
  g_printf("{\n");
  // One line of 12 bytes at a time: the indent, then "0x00, " for each byte
  // and ", \n" after the twelfth.
  char line[2 + 12 * 6 + 2];
  for (gsize start = 0; start < length; start += 12) {
    char* at = line + g_snprintf(line, sizeof line, "  ");
    for (gsize i = start; i < length && i < start + 12; i++) {
      // The last byte gets no comma, even when it is a twelfth: of 14 bytes, byte 11 ends in ",
      // \n" and byte 13 in "\n".
      const char* separator = i + 1 == length ? "\n" : i % 12 == 11 ? ", \n" : ", ";
      // Without the cast, a signed char of 0xff would print as 0xffffffff and outgrow the line,
      // which a full row fills exactly, its final null included.
      at += g_snprintf(at, line + sizeof line - at, "0x%02x%s",
                       static_cast<guint8>((*contents)[i]), separator);
    }
    g_printf("%s", line);
  }
  g_printf("};\n");
  return true;
}
