// SPDX-License-Identifier: MIT
// What the library tells the user. It never prints: each step gives its
// messages back, and the command line prints them.
#pragma once

#include <glib.h>
#include <libintl.h>

#include <string>
#include <vector>

// Messages are looked up in the default text domain before formatting.
#define _(text) gettext(text)

// Whole lines, translated, each with its line end.
using Messages = std::vector<std::string>;

// A translated printf format filled in.
std::string format_message(const char* format, ...) G_GNUC_PRINTF(1, 2);
