// SPDX-License-Identifier: MIT
// verezovivuravod: builds, validates and prints the lookup cache of an icon
// theme. This is the command line: it reads the options, runs the steps of
// the library, prints what they report and decides the exit status.
#include <libintl.h>

#include <glib.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "c-source.h"
#include "cache-build.h"
#include "cache-install.h"
#include "cache-validator.h"
#include "messages.h"
#include "paths.h"
#include "up-to-date.h"

namespace {

constexpr const char* THEME_INDEX_FILE_NAME = "index.theme";
// The option texts are translated in this domain, the one their
// translations have always been published under.
constexpr const char* OPTION_DOMAIN = "zem40";
constexpr const char* NO_SOURCE_NAME = "-";

gboolean opt_force = FALSE;
gboolean opt_ignore_theme_index = FALSE;
gboolean opt_index_only = TRUE;
gchar* opt_source_name = const_cast<gchar*>(NO_SOURCE_NAME);
gboolean opt_quiet = FALSE;
gboolean opt_validate = FALSE;

const GOptionEntry option_entries[] = {
    {"force", 'f', 0, G_OPTION_ARG_NONE, &opt_force,
     "Overwrite an existing cache, even if up to date", nullptr},
    {"ignore-theme-index", 't', 0, G_OPTION_ARG_NONE, &opt_ignore_theme_index,
     "Don’t check for the existence of index.theme", nullptr},
    {"index-only", 'i', 0, G_OPTION_ARG_NONE, &opt_index_only,
     "Don’t include image data in the cache", nullptr},
    {"include-image-data", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &opt_index_only,
     "Include image data in the cache", nullptr},
    {"source", 'c', 0, G_OPTION_ARG_STRING, &opt_source_name, "Output a C header file", "NAME"},
    {"quiet", 'q', 0, G_OPTION_ARG_NONE, &opt_quiet, "Turn off verbose output", nullptr},
    {"validate", 'v', 0, G_OPTION_ARG_NONE, &opt_validate, "Validate existing icon cache",
     nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

// Every diagnostic: program name, ": ", the message in the locale's charset.
void stderr_message_handler(const gchar* message) {
  const gchar* prgname = g_get_prgname();
  fputs(prgname ? prgname : "", stderr);
  fputs(": ", stderr);
  const char* charset = nullptr;
  if (g_get_charset(&charset)) {
    fputs(message, stderr);
    return;
  }
  gchar* converted =
      g_convert_with_fallback(message, -1, charset, "UTF-8", "?", nullptr, nullptr, nullptr);
  if (converted) fputs(converted, stderr);
  g_free(converted);
  fflush(stderr);
}

void print_messages(const Messages& messages) {
  for (const std::string& message : messages) g_printerr("%s", message.c_str());
}

// Logged at error level as the scan's one fatal condition always was: the
// message, the code file, line and function are the ones its readers know,
// and it is not translated. It is written as GLib's writer writes it to the
// standard streams, without GLib's trap, so that the run ends with status 1.
void log_link_conflict(const LinkConflict& conflict) {
  gchar* message = g_strdup_printf("different idatas found for symlinked '%s' and '%s'\n",
                                   conflict.path.c_str(), conflict.target.c_str());
  const GLogField fields[] = {
      {"PRIORITY", "3", -1},
      {"CODE_FILE", "tools/verezovivuravod", -1},
      {"CODE_LINE", conflict.code_line, -1},
      {"CODE_FUNC", conflict.code_function, -1},
      {"MESSAGE", message, -1},
  };
  g_log_writer_standard_streams(G_LOG_LEVEL_ERROR, fields, G_N_ELEMENTS(fields), nullptr);
  g_free(message);
}

int validate_mode(const char* theme_path) {
  std::string cache_path = theme_file(theme_path, CACHE_FILE_NAME);
  if (!g_file_test(cache_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    if (!opt_quiet) g_printerr(_("File not found: %s\n"), cache_path.c_str());
    return 1;
  }
  CacheFault fault;
  if (verify_cache_file(cache_path, &fault)) return 0;
  if (!opt_quiet) {
    g_printerr(_("Not a valid icon cache: %s\n"), cache_path.c_str());
    g_printerr(_("At byte offset %s: %s\n"), std::to_string(fault.offset).c_str(),
               fault.check.c_str());
  }
  return 1;
}

bool has_theme_index(const char* theme_path) {
  if (opt_ignore_theme_index) return true;
  std::string index_path = theme_file(theme_path, THEME_INDEX_FILE_NAME);
  if (g_file_test(index_path.c_str(), G_FILE_TEST_IS_REGULAR)) return true;
  if (theme_path)
    g_printerr(_("No theme index file in “%s”.\n"
                 "If you really want to create an icon cache here, use "
                 "--ignore-theme-index.\n"),
               theme_path);
  else
    g_printerr(_("No theme index file.\n"));
  return false;
}

int build(const char* theme_path) {
  BuildResult built = build_and_install_cache(theme_path, opt_index_only);
  if (built.conflict) log_link_conflict(*built.conflict);
  print_messages(built.messages);
  if (built.status == BuildStatus::no_icons) return 0;
  if (built.status != BuildStatus::installed) return 1;
  if (!opt_quiet) g_printerr(_("Cache file created successfully.\n"));
  if (strcmp(opt_source_name, NO_SOURCE_NAME) == 0) return 0;
  Messages failure;
  if (print_c_source(theme_file(theme_path, CACHE_FILE_NAME), opt_source_name, failure)) return 0;
  print_messages(failure);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  g_set_printerr_handler(stderr_message_handler);
  setlocale(LC_ALL, "");
  bindtextdomain(OPTION_DOMAIN, "/usr/share/locale");
  bind_textdomain_codeset(OPTION_DOMAIN, "UTF-8");

  {
    std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
        g_option_context_new("ICONPATH"), g_option_context_free);
    g_option_context_add_main_entries(context.get(), option_entries, OPTION_DOMAIN);
    // The result is not examined, as it never was: a command line the
    // parser rejects is taken as it stands.
    g_option_context_parse(context.get(), &argc, &argv, nullptr);
  }
  const char* theme_path = argc > 1 ? argv[1] : nullptr;

  if (opt_validate) return validate_mode(theme_path);
  if (!has_theme_index(theme_path)) return 1;
  if (!opt_force && cache_is_current(theme_path, theme_file(theme_path, CACHE_FILE_NAME))) return 0;
  return build(theme_path);
}
