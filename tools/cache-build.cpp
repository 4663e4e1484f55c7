// SPDX-License-Identifier: MIT
#include "cache-build.h"

#include "cache-install.h"
#include "cache-writer.h"
#include "invalid-names.h"
#include "name-buckets.h"
#include "paths.h"
#include "theme-scanner.h"

namespace {

BuildResult failed(Messages messages) {
  BuildResult result;
  result.messages = std::move(messages);
  return result;
}

// A scan that stopped short: why, and that the old cache stays.
BuildResult not_installed(const std::string& theme_path, std::string why) {
  return failed({std::move(why),
                 format_message(_("No new cache was installed for %s\n"), theme_path.c_str())});
}

// The writer's message, and the line that names the file and the system's
// reason; for a theme the format cannot hold, which theme it is.
Messages write_failure(const WriteOutcome& written, const TemporaryCache& cache,
                       const std::string& theme_path) {
  Messages lines = {_(write_failure_message(written.result))};
  if (written.error != 0)
    lines.push_back(write_error_line(cache.path(), written.error));
  else
    lines.push_back(format_message(_("No new cache was installed for %s\n"), theme_path.c_str()));
  return lines;
}

// Scans the theme and writes its cache through cache. The scan is gone when
// this returns, so that validation does not hold it and the mapped file at
// once.
BuildResult write_cache(TemporaryCache& cache, const ThemeDir& theme, const BuildOptions& options,
                        WorkPool& pool) {
  const std::string& theme_path = theme.path();
  ThemeScan scan = walk_theme_dir(theme, ScanOptions{options.index_only, false}, pool);
  BuildResult result;
  if (scan.conflict) {
    // Nothing was written: the empty file stays, as after any stop in the
    // scan, and the next build takes it over.
    cache.keep();
    result.status = BuildStatus::link_conflict;
    result.conflict = std::move(scan.conflict);
    return result;
  }
  if (scan.too_many_directory_paths)
    return not_installed(
        theme_path,
        format_message(_("Stopped reading %s: it leads to more than %zu directories through its "
                         "paths and links, more than any theme has\n"),
                       theme_path.c_str(), MAX_DIRECTORY_PATHS));
  if (scan.too_many_entries)
    return not_installed(
        theme_path,
        format_message(_("Stopped reading %s: its links lead to more than %zu files and "
                         "directories that it holds elsewhere, more than any theme has\n"),
                       theme_path.c_str(), MAX_ENTRIES_VISITED_AGAIN));
  if (scan.unreadable)
    // A cache without what could not be read would lose icons silently.
    return not_installed(theme_path,
                         format_message(_("Could not read %s: %s\n"),
                                        scan.unreadable->path.c_str(),
                                        g_strerror(scan.unreadable->error)));
  if (const std::optional<ImageLibrariesFailure>& failure = scan.image_libraries_failure)
    return not_installed(theme_path, format_message(_("Could not read %s: %s\n"),
                                                    failure->library.c_str(),
                                                    failure->reason.c_str()));
  if (scan.pixel_data_too_large)
    return failed(write_failure({WriteResult::too_large, 0}, cache, theme_path));
  if (options.skip_invalid_names)
    for (const Finding& left_out : leave_out_invalid_names(theme_path, scan))
      result.messages.push_back(finding_line(left_out) + "\n");
  if (scan.icon_table.empty()) {
    cache.uninstall();
    result.status = BuildStatus::no_icons;
    return result;
  }
  NameBuckets buckets = build_name_buckets(scan.icon_table);
  WriteOutcome written =
      write_file(cache.stream(), scan.icon_table, buckets, scan.directory_list);
  if (written.result != WriteResult::success) {
    append(result.messages, write_failure(written, cache, theme_path));
    return result;
  }
  result.status = BuildStatus::installed;
  return result;
}

// The theme is scanned once more, without pixel data, to name what the cache
// could not hold: a failed build is rare, and keeping the first scan until
// validation would cost every build its memory.
Messages explain_invalid_cache(const ThemeDir& theme, WorkPool& pool) {
  ThemeScan scan = walk_theme_dir(theme, ScanOptions{}, pool);
  Messages lines;
  for (const std::string& line :
       explain_invalid_names(theme.path(), scan.icon_table, scan.directory_list))
    lines.push_back(line + "\n");
  return lines;
}

}  // namespace

BuildResult build_and_install_cache(const ThemeDir& theme, TemporaryCache& cache,
                                    const BuildOptions& options, WorkPool& pool) {
  if (cache.state() != TemporaryCache::State::ready) return failed(cache.failure().messages);
  const timespec scan_start = cache.scan_start();
  BuildResult result = write_cache(cache, theme, options, pool);
  if (result.status != BuildStatus::installed) return result;

  InstallResult installed = cache.commit(scan_start);
  append(result.messages, installed.messages);
  if (installed.invalid) append(result.messages, explain_invalid_cache(theme, pool));
  if (!installed.ok) result.status = BuildStatus::failed;
  return result;
}
