// SPDX-License-Identifier: MIT
// What the library tells the user. It never prints: each step gives its
// messages back, and the command line prints them.
#pragma once

#include <glib.h>
#include <libintl.h>

#include <string>
#include <string_view>
#include <vector>

// Messages are looked up in the program's text domain before formatting.
#define _(text) gettext(text)
// Marks a text for the catalogues where it cannot be looked up, such as in a
// table; it is looked up where it is used.
#define N_(text) text

// Whole lines, translated, each with its line end.
using Messages = std::vector<std::string>;

// A translated printf format filled in.
std::string format_message(const char* format, ...) G_GNUC_PRINTF(1, 2);

// Adds more after the messages.
void append(Messages& messages, const Messages& more);

// The lines of text, each with its line end; a last line without one as it
// stands. None for an empty text.
std::vector<std::string_view> lines_of(std::string_view text);
