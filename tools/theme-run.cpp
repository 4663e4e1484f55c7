// SPDX-License-Identifier: MIT
#include "theme-run.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>

#include "c-source.h"
#include "cache-build.h"
#include "cache-install.h"
#include "cache-validator.h"
#include "icon-lookup.h"
#include "icon-presence.h"
#include "owner-identity.h"
#include "paths.h"
#include "theme-check.h"
#include "theme-dir.h"
#include "theme-prune.h"
#include "up-to-date.h"
#include "work-pool.h"

namespace {

ThemeRun failed(Messages messages) {
  ThemeRun run;
  run.failed = true;
  run.messages = std::move(messages);
  return run;
}

bool is_regular_file(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
}

// A path that names a file is taken as a cache itself, such as a temporary
// file kept for inspection; any other as a theme directory.
std::string validated_path(const std::string& path) {
  return is_regular_file(path) ? path : theme_file(path, CACHE_FILE_NAME);
}

// The first failed check, where it failed; or why the file could not be read.
std::string fault_line(const CacheFault& fault) {
  if (!fault.unreadable.empty()) return fault.unreadable + "\n";
  return format_message(_("At byte offset %s: %s\n"), std::to_string(fault.offset).c_str(),
                        fault.check.c_str());
}

ThemeRun validate(const std::string& path, bool quiet) {
  const std::string cache_path = validated_path(path);
  if (!is_regular_file(cache_path)) {
    if (quiet) return failed({});
    return failed({format_message(_("File not found: %s\n"), cache_path.c_str())});
  }
  CacheFault fault;
  if (verify_cache_file(cache_path, &fault)) return {};
  if (quiet) return failed({});
  return failed(
      {format_message(_("Not a valid icon cache: %s\n"), cache_path.c_str()), fault_line(fault)});
}

std::string missing_theme_index(const std::string& theme_path) {
  return format_message(_("No theme index file in “%s”.\n"
                          "If you really want to create an icon cache here, use "
                          "--ignore-theme-index.\n"),
                        theme_path.c_str());
}

// A theme directory that could not be opened: a path that names no
// directory is told as such, since no option makes a theme of it, and a
// prune finds nothing to remove there.
ThemeRun unopened(const ThemeDir& theme, bool prune) {
  const char* path = theme.path().c_str();
  if (!theme.refused_link().empty())
    return failed({format_message(
        _("Not following %s: a link of another user, in a directory that user may change\n"),
        theme.refused_link().c_str())});
  struct stat status;
  if (theme.error() == ENOTDIR && stat(path, &status) == 0)
    return failed({format_message(_("%s is not a directory\n"), path)});
  if (theme.error() == ENOENT || theme.error() == ENOTDIR) {
    if (prune) return {};
    return failed({format_message(_("The directory %s does not exist\n"), path)});
  }
  return failed({format_message(_("Could not read the theme directory %s: %s\n"), path,
                                g_strerror(theme.error()))});
}

// Whether the theme holds index.theme, a regular file, links followed as the
// theme trusts them. Nothing, with error set, when that could not be told.
std::optional<bool> has_theme_index(const ThemeDir& theme, int& error) {
  const OpenedEntry index = open_in_theme(theme, THEME_INDEX_FILE_NAME, EntryType::any);
  struct stat status;
  if (index.fd && fstat(index.fd.get(), &status) == 0) return S_ISREG(status.st_mode);
  error = index.fd ? errno : index.error;
  if (index.untrusted_link || error == ENOENT || error == ENOTDIR || error == ELOOP) return false;
  return std::nullopt;
}

ThemeRun prune(const ThemeDir& theme, bool quiet) {
  const std::string& theme_path = theme.path();
  PruneResult pruned = prune_theme_directory(theme);
  ThemeRun run;
  run.failed = !pruned.ok;
  run.messages = std::move(pruned.messages);
  if (pruned.ok && pruned.cache_removed && !quiet)
    run.messages.push_back(format_message(
        pruned.directory_removed ? _("No theme index file in %s: removed its cache, then the "
                                     "directory, left empty\n")
                                 : _("No theme index file in %s: removed its cache\n"),
        theme_path.c_str()));
  return run;
}

ThemeRun build(const ThemeDir& theme, TemporaryCache& cache, const RunSettings& settings,
               WorkPool& pool) {
  BuildResult built = build_and_install_cache(
      theme, cache, BuildOptions{settings.index_only, settings.skip_invalid_names}, pool);
  ThemeRun run;
  run.conflict = std::move(built.conflict);
  run.messages = std::move(built.messages);
  if (built.status == BuildStatus::no_icons) return run;
  run.failed = built.status != BuildStatus::installed;
  if (run.failed) return run;
  if (!settings.quiet) run.messages.push_back(_("Cache file created successfully.\n"));
  if (settings.source_name == NO_SOURCE_NAME) return run;
  // What this run wrote and validated, whatever the name names by now.
  run.failed = !print_c_source(cache.installed_fd(), theme_file(theme.path(), CACHE_FILE_NAME),
                               settings.source_name.c_str(), run.messages);
  return run;
}

// Whether something stands at the cache's name, or may where it cannot be
// examined: a build of a theme without icons removes it.
bool has_installed_cache(const ThemeDir& theme) {
  struct stat status;
  return fstatat(theme.fd(), CACHE_FILE_NAME, &status, AT_SYMLINK_NOFOLLOW) == 0 ||
         errno != ENOENT;
}

// Builds the theme's cache unless it is current, taking turns with other
// runs: a run that finds another one's temporary file waits for it, then
// looks at the cache that run left. A theme without icons and without a
// cache, such as a cursor theme, is left as it is, its times too: no
// temporary file is made there.
ThemeRun build_unless_current(const ThemeDir& theme, const RunSettings& settings,
                              WorkPool& pool, const Notify& notify, WalkedDirectories* walked) {
  if (!has_installed_cache(theme) && holds_no_icons(theme)) return {};
  LockWait wait;
  wait.told_waiting = [&] {
    notify(format_message(_("Waiting for another run on %s to finish\n"), theme.path().c_str()));
  };
  for (;;) {
    if (!settings.force && cache_is_current(theme, pool, walked)) return {};
    TemporaryCache cache(theme);
    if (cache.state() != TemporaryCache::State::busy) return build(theme, cache, settings, pool);
    if (!cache.wait_for_other_run(wait))
      return failed({format_message(_("Gave up after waiting %lld s for another run on %s\n"),
                                    static_cast<long long>(LOCK_PATIENCE.count()),
                                    theme.path().c_str())});
  }
}

// The file programs get for the icon, on standard output after how it was
// chosen when asked; a lookup that finds none fails.
ThemeRun look_up(const std::string& theme_path, const RunSettings& settings) {
  ThemeDir theme(theme_path);
  if (!theme.is_open()) return unopened(theme, false);
  IconLookup found = look_up_icon(std::move(theme), *settings.lookup);
  ThemeRun run;
  if (settings.explain) run.report = std::move(found.explanation);
  if (found.file) {
    run.report.push_back(*found.file + "\n");
    return run;
  }
  run.failed = true;
  if (!settings.quiet)
    run.messages.push_back(format_message(_("No icon “%s” for the theme %s, the themes it "
                                            "inherits, hicolor or the base directories\n"),
                                          settings.lookup->name.c_str(), theme_path.c_str()));
  return run;
}

// The check's findings (only its errors with quiet) and a summary line; it
// fails when there is an error.
ThemeRun check(const ThemeDir& theme, const RunSettings& settings, WorkPool& pool) {
  const std::string& theme_path = theme.path();
  const Findings findings = check_theme(theme, pool);
  ThemeRun run;
  size_t errors = 0;
  for (const Finding& finding : findings) {
    errors += finding.error;
    if (finding.error || !settings.quiet) run.report.push_back(finding_line(finding) + "\n");
  }
  const size_t warnings = findings.size() - errors;
  if (!settings.quiet)
    run.report.push_back(theme_path + ": " +
                         format_message(ngettext("%zu error", "%zu errors", errors), errors) +
                         ", " +
                         format_message(ngettext("%zu warning", "%zu warnings", warnings),
                                        warnings) +
                         "\n");
  run.failed = errors > 0;
  return run;
}

}  // namespace

ThemeRun run_theme(const std::string& theme_path, const RunSettings& settings,
                   const Notify& notify, const TakeTurn& take_turn, WalkedDirectories* walked) {
  if (settings.lookup) return look_up(theme_path, settings);
  if (settings.validate) return validate(theme_path, settings.quiet);
  ThemeDir theme(theme_path, GivenPaths{settings.root, settings.prune});
  take_turn(theme);
  // Before the run's threads start: they inherit it, so every step of the
  // run acts as the owner. Threads made before it, such as those of a pool
  // shared with other themes, would not.
  const OwnerIdentity identity(theme);
  if (identity.error())
    return failed({format_message(_("Could not act as the owner of %s: %s\n"), theme_path.c_str(),
                                  g_strerror(identity.error()))});
  // One pool for the whole run: its threads, once started, serve every step.
  WorkPool pool(settings.threads);
  if (settings.check) return check(theme, settings, pool);
  if (!theme.is_open()) return unopened(theme, settings.prune);
  int error = 0;
  const std::optional<bool> indexed =
      settings.ignore_theme_index ? true : has_theme_index(theme, error);
  if (!indexed)
    return failed({format_message(_("Could not read %s: %s\n"),
                                  theme_file(theme_path, THEME_INDEX_FILE_NAME).c_str(),
                                  g_strerror(error))});
  if (!*indexed)
    return settings.prune ? prune(theme, settings.quiet) : failed({missing_theme_index(theme_path)});
  return build_unless_current(theme, settings, pool, notify, walked);
}
