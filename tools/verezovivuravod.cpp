// SPDX-License-Identifier: MIT
// verezovivuravod: builds, validates and prints the lookup cache of an icon
// theme. This is the command line: it reads the options, runs each theme
// given, prints what the runs report and decides the exit status.
#include <glib.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

#include "command-line.h"
#include "locale-text.h"
#include "messages.h"
#include "theme-pipeline.h"
#include "translation.h"

namespace {

// Text in the locale's character set.
void put_in_locale(const gchar* text, FILE* stream) {
  const char* charset = nullptr;
  if (g_get_charset(&charset)) {
    fputs(text, stream);
    return;
  }
  fputs(to_locale_charset(text, charset).c_str(), stream);
  fflush(stream);
}

// Every diagnostic: program name, ": ", the message in the locale's charset,
// on each of its lines, so that every line reads as the tool's.
void stderr_message_handler(const gchar* message) {
  const gchar* prgname = g_get_prgname();
  for (std::string_view line : lines_of(message)) {
    fputs(prgname ? prgname : "", stderr);
    fputs(": ", stderr);
    put_in_locale(std::string(line).c_str(), stderr);
  }
}

// What a check reports, as editors read it: no prefix.
void stdout_message_handler(const gchar* text) { put_in_locale(text, stdout); }

// With several themes on the command line, each line of a message is
// prefixed with the theme it is about; with one, it stands alone.
void print_messages(const Messages& messages, const std::string* theme) {
  for (const std::string& message : messages) {
    if (!theme) {
      g_printerr("%s", message.c_str());
      continue;
    }
    for (std::string_view line : lines_of(message))
      g_printerr("%s: %.*s", theme->c_str(), static_cast<int>(line.size()), line.data());
  }
}

// Logged at error level as the scan's one fatal condition always was: the
// message, the code file, line and function are the ones its readers know,
// and it is not translated. It is written as GLib's writer writes it to the
// standard streams, without GLib's trap, so that the run goes on and ends
// with status 1. The paths it names lie in the theme.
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

int run_themes(const CommandLine& command_line) {
  const std::vector<std::string>& themes = command_line.theme_paths;
  auto named = [&](size_t theme) { return themes.size() > 1 ? &themes[theme] : nullptr; };
  int status = 0;
  ThemeOutput output;
  output.notice = [&](size_t theme, const std::string& notice) {
    print_messages({notice}, named(theme));
  };
  output.finished = [&](size_t theme, ThemeRun& run) {
    if (run.conflict) log_link_conflict(*run.conflict);
    print_messages(run.messages, named(theme));
    for (const std::string& line : run.report) g_print("%s", line.c_str());
    if (run.failed) status = 1;
  };
  // A build prints its C source as it ends: one at a time keeps them apart.
  // One thread asked for is one thread working. Pixel data is held until a
  // theme's cache is written, and several themes' at once could take many
  // times the memory of one. Checks share the process's table of
  // descriptors, whose lock several at once would queue on.
  const bool one_at_a_time = command_line.settings.source_name != NO_SOURCE_NAME ||
                             command_line.settings.threads == 1 ||
                             !command_line.settings.index_only || command_line.settings.check;
  run_theme_pipeline(themes, command_line.settings, one_at_a_time ? 1 : THEMES_IN_FLIGHT, output);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  g_set_printerr_handler(stderr_message_handler);
  g_set_print_handler(stdout_message_handler);
  setlocale(LC_ALL, "");
  use_text_domain();
  CommandLine command_line = parse_command_line(argc, argv);
  if (!command_line.refusal.empty()) {
    g_printerr("%s", command_line.refusal.c_str());
    g_printerr(_("Run “%s --help” to see the options.\n"), g_get_prgname());
    return 1;
  }
  if (command_line.show_version) {
    g_print("%s %s\n", VEREZOVIVURAVOD_NAME, VEREZOVIVURAVOD_VERSION);
    return 0;
  }
  return run_themes(command_line);
}
