// SPDX-License-Identifier: MIT
#include "translation.h"

#include <libintl.h>

#include <cstdlib>

void use_text_domain() {
  // Not taken from the environment of a program that gained rights, as the C
  // library treats its own locale paths: a catalogue's texts are formats.
  const char* directory = secure_getenv("VEREZOVIVURAVOD_LOCALEDIR");
  textdomain(TEXT_DOMAIN);
  bindtextdomain(TEXT_DOMAIN, directory && *directory ? directory : LOCALE_DIRECTORY);
  bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
}
