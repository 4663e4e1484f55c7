// SPDX-License-Identifier: MIT
#include "messages.h"

std::string format_message(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gchar* text = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  std::string message = text;
  g_free(text);
  return message;
}
