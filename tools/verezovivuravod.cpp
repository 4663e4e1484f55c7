// verezovivuravod: builds, validates and prints the lookup cache of an icon
// theme.
#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <glib.h>
#include <glib/gprintf.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cache-validator.h"
#include "cache-writer.h"
#include "invalid-names.h"
#include "invariant.h"
#include "name-buckets.h"
#include "theme-scanner.h"
#include "up-to-date.h"

#define _(text) gettext(text)

namespace {

constexpr const char* CACHE_FILE_NAME = "icon-theme.cache";
constexpr const char* TEMPORARY_FILE_NAME = ".icon-theme.cache";
constexpr const char* THEME_INDEX_FILE_NAME = "index.theme";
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

// theme path + file name; the empty string when there is no theme path, so
// that every test and open on it fails.
std::string theme_file(const char* theme_path, const char* file_name) {
  return theme_path ? join_path(theme_path, file_name) : std::string();
}

[[noreturn]] void validate_mode(const char* theme_path) {
  std::string cache_path = theme_file(theme_path, CACHE_FILE_NAME);
  if (!g_file_test(cache_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    if (!opt_quiet) g_printerr(_("File not found: %s\n"), cache_path.c_str());
    exit(1);
  }
  CacheFault fault;
  if (!verify_cache_file(cache_path, &fault)) {
    if (!opt_quiet) {
      g_printerr(_("Not a valid icon cache: %s\n"), cache_path.c_str());
      g_printerr(_("At byte offset %s: %s\n"), std::to_string(fault.offset).c_str(),
                 fault.check.c_str());
    }
    exit(1);
  }
  exit(0);
}

// Flushes, syncs and closes; stops at the first failure with errno as the
// failing call left it.
bool safe_fclose(FILE* stream) {
  int fd = fileno(stream);
  check_invariant(fd >= 0, "fd >= 0");
  if (fflush(stream) == EOF) return false;
  if (fsync(fd) < 0) return false;
  return fclose(stream) != EOF;
}

int open_temporary_file(const std::string& temporary_path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_TRUNC;
  int fd = open(temporary_path.c_str(), flags, 0644);
  if (fd >= 0) return fd;
  // Whatever is in the way (a file or an empty directory an earlier run
  // left) goes, once.
  remove(temporary_path.c_str());
  fd = open(temporary_path.c_str(), flags, 0644);
  if (fd < 0) {
    g_printerr(_("Failed to open file %s : %s\n"), temporary_path.c_str(), g_strerror(errno));
    exit(1);
  }
  return fd;
}

[[noreturn]] void remove_and_exit(const std::string& temporary_path, int status) {
  unlink(temporary_path.c_str());
  exit(status);
}

// Scans the theme and writes its cache through cache. A theme without icons
// removes both cache files and ends the run. The scan is gone when this
// returns, so that validation does not hold it and the mapped file at once.
void write_cache(FILE* cache, const char* theme_path, const std::string& temporary_path,
                 const std::string& final_path) {
  ThemeScan scan = walk_theme_dir(theme_path ? theme_path : "", opt_index_only);
  if (scan.icon_table.empty()) {
    fclose(cache);
    unlink(temporary_path.c_str());
    unlink(final_path.c_str());
    exit(0);
  }
  NameBuckets buckets = build_name_buckets(scan.icon_table);
  WriteResult result = write_file(cache, buckets, scan.directory_list);
  if (result != WriteResult::success) {
    g_printerr("%s", _(write_failure_message(result)));
    remove_and_exit(temporary_path, 1);
  }
}

// The invalid file stays beside the old cache, for whoever wants to look.
// The theme is scanned once more, without pixel data, to name what the cache
// could not hold: a failed build is rare, and keeping the first scan until
// validation would cost every build its memory.
[[noreturn]] void report_invalid_cache(const char* theme_path) {
  g_printerr(_("The generated cache was invalid.\n"));
  ThemeScan scan = walk_theme_dir(theme_path, true);
  NameBuckets buckets = build_name_buckets(scan.icon_table);
  for (const std::string& line : explain_invalid_names(buckets, scan.directory_list))
    g_printerr("%s\n", line.c_str());
  exit(1);
}

// Whether path still names the file whose status was read as written.
bool names_file(const std::string& path, const struct stat& written) {
  struct stat now;
  return stat(path.c_str(), &now) == 0 && now.st_dev == written.st_dev &&
         now.st_ino == written.st_ino;
}

// Gives the theme directory the new cache's modification time, so that the
// next run's walk does not find the directory newer than the cache.
void set_theme_times(const char* theme_path, const std::string& final_path) {
  struct stat theme_status, cache_status;
  if (stat(theme_path, &theme_status) != 0) exit(1);
  if (stat(final_path.c_str(), &cache_status) != 0) exit(1);
  struct utimbuf times;
  times.actime = theme_status.st_atime;
  times.modtime = cache_status.st_mtime;
  utime(theme_path, &times);
}

void build_and_install_cache(const char* theme_path) {
  std::string temporary_path = theme_file(theme_path, TEMPORARY_FILE_NAME);
  std::string final_path = theme_file(theme_path, CACHE_FILE_NAME);
  int fd = open_temporary_file(temporary_path);
  // Held open until the rename, so that the file's inode number cannot pass
  // to a file created after it.
  int held = dup(fd);
  struct stat written;
  fstat(fd, &written);
  FILE* cache = fdopen(fd, "wb");
  if (!cache) {
    g_printerr(_("Failed to write cache file: %s\n"), g_strerror(errno));
    exit(1);
  }
  static char buffer[1 << 16];
  setvbuf(cache, buffer, _IOFBF, sizeof buffer);

  write_cache(cache, theme_path, temporary_path, final_path);
  if (!safe_fclose(cache)) {
    g_printerr(_("Failed to write cache file: %s\n"), g_strerror(errno));
    remove_and_exit(temporary_path, 1);
  }
  bool valid = verify_cache_file(temporary_path);
  // A run started meanwhile takes the temporary file over; what the path
  // names now is that run's to install, whole or not.
  if (!names_file(temporary_path, written)) {
    g_printerr(_("Another run replaced %s before it could be installed\n"),
               temporary_path.c_str());
    exit(1);
  }
  if (!valid) report_invalid_cache(theme_path);
  if (rename(temporary_path.c_str(), final_path.c_str()) != 0) {
    g_printerr(_("Could not rename %s to %s: %s\n"), temporary_path.c_str(), final_path.c_str(),
               g_strerror(errno));
    remove_and_exit(temporary_path, 1);
  }
  close(held);
  set_theme_times(theme_path, final_path);
  if (!opt_quiet) g_printerr(_("Cache file created successfully.\n"));
}

// The installed cache as the definition of a 4-aligned C byte array.
int print_c_source(const char* theme_path, const char* name) {
  std::string cache_path = theme_file(theme_path, CACHE_FILE_NAME);
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(cache_path.c_str(), &contents, &length, nullptr)) return 1;
  g_printf("#ifdef __SUNPRO_C\n");
  g_printf("#pragma align 4 (%s)\n", name);
  g_printf("#endif\n");
  g_printf("#ifdef __GNUC__\n");
  g_printf("static const guint8 %s[] __attribute__ ((__aligned__ (4))) = \n", name);
  g_printf("#else\n");
  g_printf("static const guint8 %s[] = \n", name);
  g_printf("#endif\n");
  g_printf("{\n");
  // One line of 12 bytes at a time: the indent, then "0x00, " for each byte
  // and ", \n" after the twelfth.
  char line[2 + 12 * 6 + 2];
  for (gsize start = 0; start < length; start += 12) {
    char* at = line + g_snprintf(line, sizeof line, "  ");
    for (gsize i = start; i < length && i < start + 12; i++) {
      const char* separator = i + 1 == length ? "\n" : i % 12 == 11 ? ", \n" : ", ";
      at += g_snprintf(at, line + sizeof line - at, "0x%02x%s", static_cast<guint8>(contents[i]),
                       separator);
    }
    g_printf("%s", line);
  }
  g_printf("};\n");
  g_free(contents);
  return 0;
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
    g_option_context_parse(context.get(), &argc, &argv, nullptr);
  }
  const char* theme_path = argc > 1 ? argv[1] : nullptr;

  if (opt_validate) validate_mode(theme_path);

  if (!opt_ignore_theme_index) {
    std::string index_path = theme_file(theme_path, THEME_INDEX_FILE_NAME);
    if (!g_file_test(index_path.c_str(), G_FILE_TEST_IS_REGULAR)) {
      if (theme_path)
        g_printerr(_("No theme index file in “%s”.\n"
                     "If you really want to create an icon cache here, use "
                     "--ignore-theme-index.\n"),
                   theme_path);
      else
        g_printerr(_("No theme index file.\n"));
      return 1;
    }
  }
  if (!opt_force && cache_is_current(theme_path, theme_file(theme_path, CACHE_FILE_NAME))) return 0;

  build_and_install_cache(theme_path);
  if (strcmp(opt_source_name, NO_SOURCE_NAME) == 0) return 0;
  return print_c_source(theme_path, opt_source_name);
}
