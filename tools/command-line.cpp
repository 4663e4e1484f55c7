// SPDX-License-Identifier: MIT
#include "command-line.h"

#include <glib.h>

#include <memory>

namespace {

// The option texts are translated in this domain, the one their
// translations have always been published under.
constexpr const char* OPTION_DOMAIN = "zem40";

// What the parser writes, in the types it writes.
struct Options {
  gboolean force = FALSE;
  gboolean ignore_theme_index = FALSE;
  gboolean index_only = TRUE;
  gchar* source_name = nullptr;  // null when not given
  gboolean quiet = FALSE;
  gboolean validate = FALSE;
  gboolean version = FALSE;
};

// Parses argv in place, leaving the theme paths in it; the error's text when
// the parser refuses it.
std::string parse_options(Options& options, int& argc, char**& argv) {
  // In the order of the help output.
  const GOptionEntry entries[] = {
      {"force", 'f', 0, G_OPTION_ARG_NONE, &options.force,
       "Overwrite an existing cache, even if up to date", nullptr},
      {"ignore-theme-index", 't', 0, G_OPTION_ARG_NONE, &options.ignore_theme_index,
       "Don’t check for the existence of index.theme", nullptr},
      {"index-only", 'i', 0, G_OPTION_ARG_NONE, &options.index_only,
       "Don’t include image data in the cache", nullptr},
      {"include-image-data", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &options.index_only,
       "Include image data in the cache", nullptr},
      {"source", 'c', 0, G_OPTION_ARG_STRING, &options.source_name, "Output a C header file",
       "NAME"},
      {"quiet", 'q', 0, G_OPTION_ARG_NONE, &options.quiet, "Turn off verbose output", nullptr},
      {"validate", 'v', 0, G_OPTION_ARG_NONE, &options.validate, "Validate existing icon cache",
       nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &options.version, "Show the version", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
      g_option_context_new("ICONPATH…"), g_option_context_free);
  g_option_context_add_main_entries(context.get(), entries, OPTION_DOMAIN);
  GError* error = nullptr;
  if (g_option_context_parse(context.get(), &argc, &argv, &error)) return "";
  std::string text = std::string(error->message) + "\n";
  g_error_free(error);
  return text;
}

// What the parser left of argv but the program name. A "--" that it left
// there ends the options, so that a path may start with "-"; only the first
// one does.
std::vector<std::string> theme_paths(int argc, char** argv) {
  std::vector<std::string> paths;
  bool options_ended = false;
  for (int i = 1; i < argc; i++) {
    if (!options_ended && std::string(argv[i]) == "--") {
      options_ended = true;
      continue;
    }
    paths.push_back(argv[i]);
  }
  return paths;
}

RunSettings settings_of(const Options& options) {
  RunSettings settings;
  settings.force = options.force;
  settings.ignore_theme_index = options.ignore_theme_index;
  settings.index_only = options.index_only;
  if (options.source_name) settings.source_name = options.source_name;
  settings.quiet = options.quiet;
  settings.validate = options.validate;
  return settings;
}

// Why a parsed command line cannot be run; empty when it can.
std::string refusal_of(const CommandLine& command_line) {
  if (command_line.show_version) return "";
  const size_t themes = command_line.theme_paths.size();
  if (themes == 0) return _("Missing ICONPATH, the directory of the icon theme\n");
  // The C source of two caches would come out as one text.
  if (themes > 1 && command_line.settings.source_name != NO_SOURCE_NAME)
    return format_message(_("--source prints the cache of one theme, not of %zu\n"), themes);
  return "";
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  bindtextdomain(OPTION_DOMAIN, "/usr/share/locale");
  bind_textdomain_codeset(OPTION_DOMAIN, "UTF-8");
  Options options;
  CommandLine command_line;
  command_line.refusal = parse_options(options, argc, argv);
  if (!command_line.refusal.empty()) return command_line;
  command_line.settings = settings_of(options);
  g_free(options.source_name);
  command_line.theme_paths = theme_paths(argc, argv);
  command_line.show_version = options.version;
  command_line.refusal = refusal_of(command_line);
  return command_line;
}
