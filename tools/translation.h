// SPDX-License-Identifier: MIT
// The program's messages in the language of the user's locale.
#pragma once

// The text domain of every message and option text, named after the
// program, as its catalogues are.
#define TEXT_DOMAIN VEREZOVIVURAVOD_NAME

// Selects TEXT_DOMAIN and binds it to the catalogues of the install prefix,
// or of the directory that VEREZOVIVURAVOD_LOCALEDIR names, with their texts
// in UTF-8, which the message printers convert to the locale's set. Called
// after setlocale and before any text is looked up: GLib decides at its first
// lookup whether to show its own parts of the help translated, by whether the
// selected domain has the locale's language, so that the help is in one
// language.
void use_text_domain();
