// SPDX-License-Identifier: MIT
#include "command-line.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "translation.h"
#include "work-pool.h"

namespace {

// Package hooks that cannot change the command line set the thread count here.
#define JOBS_VARIABLE "VEREZOVIVURAVOD_JOBS"
// More threads than this only cost their stacks.
constexpr unsigned long MAX_THREADS = 1024;

// What the parser writes, in the types it writes.
struct Options {
  gboolean force = FALSE;
  gboolean ignore_theme_index = FALSE;
  gboolean index_only = TRUE;
  gchar* source_name = nullptr;  // null when not given
  gboolean quiet = FALSE;
  gboolean validate = FALSE;
  gboolean check = FALSE;
  gboolean prune = FALSE;
  gboolean skip_invalid_names = FALSE;
  gboolean version = FALSE;
  gchar* jobs = nullptr;  // null when not given
  gchar* root = nullptr;  // null when not given
  gchar* lookup = nullptr;  // and the three that go with it
  gchar* size = nullptr;
  gchar* scale = nullptr;
  gboolean explain = FALSE;
};

// Parses argv in place, leaving the theme paths in it; the error's text when
// the parser refuses it.
std::string parse_options(Options& options, int& argc, char**& argv) {
  // In the order of the help output; the parser translates the texts.
  const GOptionEntry entries[] = {
      {"force", 'f', 0, G_OPTION_ARG_NONE, &options.force,
       N_("Overwrite an existing cache, even if up to date"), nullptr},
      {"ignore-theme-index", 't', 0, G_OPTION_ARG_NONE, &options.ignore_theme_index,
       N_("Don’t check for the existence of index.theme"), nullptr},
      {"index-only", 'i', 0, G_OPTION_ARG_NONE, &options.index_only,
       N_("Don’t include image data in the cache"), nullptr},
      {"include-image-data", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &options.index_only,
       N_("Include image data in the cache"), nullptr},
      {"source", 'c', 0, G_OPTION_ARG_STRING, &options.source_name, N_("Output a C header file"),
       // Translators: the argument of --source, as in --source=NAME.
       N_("NAME")},
      {"quiet", 'q', 0, G_OPTION_ARG_NONE, &options.quiet, N_("Turn off verbose output"), nullptr},
      {"validate", 'v', 0, G_OPTION_ARG_NONE, &options.validate,
       N_("Validate existing icon cache"), nullptr},
      {"jobs", 'j', 0, G_OPTION_ARG_STRING, &options.jobs,
       N_("Use N threads (default: VEREZOVIVURAVOD_JOBS, or one per processor)"),
       // Translators: the argument of --jobs, as in --jobs=N.
       N_("N")},
      {"prune", 0, 0, G_OPTION_ARG_NONE, &options.prune,
       N_("Remove the cache where index.theme is missing, and the directory once empty"),
       nullptr},
      {"skip-invalid-names", 0, 0, G_OPTION_ARG_NONE, &options.skip_invalid_names,
       N_("Leave out the names a cache cannot hold, warning of each"), nullptr},
      {"check", 0, 0, G_OPTION_ARG_NONE, &options.check,
       N_("Tell what is wrong with each theme, write nothing"), nullptr},
      {"root", 0, 0, G_OPTION_ARG_FILENAME, &options.root,
       N_("Resolve every path and link inside DIR, as if it were /"),
       // Translators: the argument of --root, as in --root=DIR.
       N_("DIR")},
      {"lookup", 0, 0, G_OPTION_ARG_STRING, &options.lookup,
       N_("Print the file that programs get for the icon NAME, write nothing"), N_("NAME")},
      {"size", 0, 0, G_OPTION_ARG_STRING, &options.size,
       N_("With --lookup, the size in pixels (default: 48)"), N_("N")},
      {"scale", 0, 0, G_OPTION_ARG_STRING, &options.scale,
       N_("With --lookup, the scale (default: 1)"), N_("N")},
      {"explain", 0, 0, G_OPTION_ARG_NONE, &options.explain,
       N_("With --lookup, tell how that file was chosen"), nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &options.version, N_("Show the version"), nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
      // Translators: the help's usage line; the manual page and the messages
      // call the theme directories ICONPATH.
      g_option_context_new(N_("ICONPATH…")), g_option_context_free);
  g_option_context_add_main_entries(context.get(), entries, TEXT_DOMAIN);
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

// A count as given, or 0 for one that is not a number from 1 to most.
unsigned parse_count(const char* text, unsigned long most) {
  char* end = nullptr;
  errno = 0;
  const unsigned long count = strtoul(text, &end, 10);
  const bool number = g_ascii_isdigit(text[0]) && *end == '\0' && errno == 0;
  return number && count > 0 && count <= most ? static_cast<unsigned>(count) : 0;
}

// The threads a run uses: --jobs, else the environment's count, else one per
// processor; 0 for a count that is not a number from 1 to MAX_THREADS, with
// the reason in refusal.
unsigned thread_count(const Options& options, std::string& refusal) {
  const char* variable = g_getenv(JOBS_VARIABLE);
  if (!options.jobs && (!variable || !*variable)) return available_processors();
  const unsigned count = parse_count(options.jobs ? options.jobs : variable, MAX_THREADS);
  if (count > 0) return count;
  refusal = options.jobs
                ? format_message(_("--jobs needs a number of threads from 1 to %lu, not “%s”\n"),
                                 MAX_THREADS, options.jobs)
                : format_message(_("%s=%s is not a number of threads from 1 to %lu\n"),
                                 JOBS_VARIABLE, variable, MAX_THREADS);
  return 0;
}

// The icon that --lookup asks for, at the --size and --scale given; none
// without --lookup. A name that is no icon's, a size or scale that is not a
// whole number of 1 or more, and one of the three without --lookup give
// their reason in refusal.
std::optional<IconQuery> lookup_of(const Options& options, std::string& refusal) {
  if (!options.lookup) {
    const char* stray = options.size ? "--size" : options.scale ? "--scale"
                        : options.explain                       ? "--explain"
                                                                : nullptr;
    if (stray) refusal = format_message(_("%s goes with --lookup only\n"), stray);
    return std::nullopt;
  }
  IconQuery query;
  query.name = options.lookup;
  if (query.name.empty() || query.name.find('/') != std::string::npos) {
    refusal = format_message(_("--lookup needs the name of an icon, without “/”, not “%s”\n"),
                             options.lookup);
    return std::nullopt;
  }
  for (auto [text, value, option] : {std::make_tuple(options.size, &query.size, "--size"),
                                     std::make_tuple(options.scale, &query.scale, "--scale")}) {
    if (!text) continue;
    *value = static_cast<int>(parse_count(text, INT_MAX));
    if (*value == 0) {
      refusal = format_message(_("%s needs a whole number of 1 or more, not “%s”\n"), option, text);
      return std::nullopt;
    }
  }
  return query;
}

RunSettings settings_of(const Options& options) {
  RunSettings settings;
  settings.force = options.force;
  settings.ignore_theme_index = options.ignore_theme_index;
  settings.index_only = options.index_only;
  if (options.source_name) settings.source_name = options.source_name;
  settings.quiet = options.quiet;
  settings.validate = options.validate;
  settings.check = options.check;
  settings.prune = options.prune;
  settings.skip_invalid_names = options.skip_invalid_names;
  if (options.root) settings.root = options.root;
  settings.explain = options.explain;
  return settings;
}

// The first option given of those that build, validate or prune a cache;
// null when there is none.
const char* cache_option(const RunSettings& settings) {
  if (settings.validate) return "--validate";
  if (settings.force) return "--force";
  if (settings.ignore_theme_index) return "--ignore-theme-index";
  if (!settings.index_only) return "--include-image-data";
  if (settings.source_name != NO_SOURCE_NAME) return "--source";
  if (settings.prune) return "--prune";
  if (settings.skip_invalid_names) return "--skip-invalid-names";
  return nullptr;
}

// The option given with --check that a check has no use for: those of a
// build and of a validation. Null when there is none.
const char* beside_check(const RunSettings& settings) {
  return settings.check ? cache_option(settings) : nullptr;
}

// Whether text can name the array of the C source: a letter or "_", then
// letters, digits or "_". Anything else would put text of its own into the
// program that includes it.
bool is_c_identifier(const std::string& text) {
  if (text.empty() || g_ascii_isdigit(text[0])) return false;
  for (char c : text)
    if (!g_ascii_isalnum(c) && c != '_') return false;
  return true;
}

// Why a parsed command line cannot be run; empty when it can.
std::string refusal_of(const CommandLine& command_line) {
  if (command_line.show_version) return "";
  const size_t themes = command_line.theme_paths.size();
  if (themes == 0) return _("Missing ICONPATH, the directory of the icon theme\n");
  const std::string& source_name = command_line.settings.source_name;
  if (source_name != NO_SOURCE_NAME && !is_c_identifier(source_name))
    return format_message(_("--source needs a C identifier (a letter or “_”, then letters, "
                            "digits or “_”), not “%s”\n"),
                          source_name.c_str());
  // The C source of two caches would come out as one text.
  if (themes > 1 && command_line.settings.source_name != NO_SOURCE_NAME)
    return format_message(_("--source prints the cache of one theme, not of %zu\n"), themes);
  if (command_line.settings.lookup) {
    const char* other = command_line.settings.check          ? "--check"
                        : !command_line.settings.root.empty() ? "--root"
                                                              : cache_option(command_line.settings);
    if (other)
      return format_message(_("--lookup only looks an icon up, so it takes no %s\n"), other);
    if (themes > 1) return format_message(_("--lookup looks in one theme, not in %zu\n"), themes);
  }
  if (const char* other = beside_check(command_line.settings))
    return format_message(_("--check writes nothing, so it takes no %s\n"), other);
  // One removes the cache where index.theme is missing, the other builds one.
  if (command_line.settings.prune && command_line.settings.ignore_theme_index)
    return _("--prune acts where index.theme is missing, so it takes no --ignore-theme-index\n");
  if (command_line.settings.validate && !command_line.settings.root.empty())
    return _("--validate reads the file it is given, so it takes no --root\n");
  return "";
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  Options options;
  CommandLine command_line;
  command_line.refusal = parse_options(options, argc, argv);
  if (!command_line.refusal.empty()) return command_line;
  command_line.settings = settings_of(options);
  command_line.theme_paths = theme_paths(argc, argv);
  command_line.show_version = options.version;
  if (!command_line.show_version) {
    command_line.settings.threads = thread_count(options, command_line.refusal);
    if (command_line.refusal.empty())
      command_line.settings.lookup = lookup_of(options, command_line.refusal);
  }
  g_free(options.source_name);
  g_free(options.jobs);
  g_free(options.root);
  g_free(options.lookup);
  g_free(options.size);
  g_free(options.scale);
  if (!command_line.refusal.empty()) return command_line;
  command_line.refusal = refusal_of(command_line);
  return command_line;
}
