// SPDX-License-Identifier: MIT
#include "locales.h"

#include <glib.h>

#include <sstream>

namespace {

// A character set's name as `locale -a` spells it: "UTF-8" as "utf8".
std::string normalized(const std::string& charset) {
  std::string name;
  for (char c : charset)
    if (g_ascii_isalnum(c)) name += g_ascii_tolower(c);
  return name;
}

// Compares whole lines of the listing, so a name that only starts alike does not match. When the
// listing prints nothing, the answer is false.
bool machine_has(const std::string& locale) {
  std::istringstream names(run_command({"locale", "-a"}).out);
  for (std::string name; std::getline(names, name);)
    if (name == locale) return true;
  return false;
}

}  // namespace

std::optional<RunOptions> run_in_locale(const TempDir& dir, const std::string& name,
                                        const std::string& charset) {
  // Keeps the charset as given, so "de_DE" and "UTF-8" make "de_DE.UTF-8", while the lookup below
  // asks for "de_DE.utf8".
  const std::string locale = name + "." + charset;
  RunOptions options = run_with("LC_ALL=" + locale);
  options.environment.push_back("LANGUAGE=");
  if (machine_has(name + "." + normalized(charset))) return options;
  run_command({"localedef", "-i", name, "-f", charset, dir / locale});
  // The output's presence decides, since localedef can exit nonzero after mere warnings.
  if (!path_exists(dir / locale)) return std::nullopt;
  options.environment.push_back("LOCPATH=" + dir.path());
  return options;
}
