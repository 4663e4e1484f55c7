// SPDX-License-Identifier: MIT
#include "cache-install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "cache-validator.h"
#include "file-system-clock.h"
#include "invariant.h"
#include "up-to-date.h"

namespace {

constexpr size_t STREAM_BUFFER_SIZE = 1 << 16;

int open_file(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

// The status-change time of the file at path; nothing when its status
// cannot be read.
std::optional<timespec> status_change_time(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_ctim;
}

bool same_moment(const std::optional<timespec>& a, const timespec& b) {
  return a && a->tv_sec == b.tv_sec && a->tv_nsec == b.tv_nsec;
}

void set_modification_time(const std::string& path, const timespec& mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

timespec just_before(const timespec& moment) {
  if (moment.tv_nsec > 0) return {moment.tv_sec, moment.tv_nsec - 1};
  return {moment.tv_sec - 1, 999999999};
}

InstallResult failed(Messages messages, bool temporary_kept = false) {
  InstallResult result;
  result.messages = std::move(messages);
  result.temporary_kept = temporary_kept;
  return result;
}

}  // namespace

std::string write_error_line(const std::string& path, int error) {
  return format_message(_("Could not write %s: %s\n"), path.c_str(), g_strerror(error));
}

Messages TemporaryCache::write_failure(int error) const {
  return {format_message(_("Failed to write cache file: %s\n"), g_strerror(error)),
          write_error_line(temporary_path_, error)};
}

const InstallCalls& system_install_calls() {
  static const InstallCalls calls = {open_file, fdopen, fsync, fclose, rename, flock};
  return calls;
}

bool safe_fclose(FILE* stream, const InstallCalls& calls) {
  int fd = fileno(stream);
  check_invariant(fd >= 0, "fd >= 0");
  if (fflush(stream) == EOF || calls.fsync(fd) < 0) {
    // The stream goes all the same, so that a run over many themes holds no
    // descriptor of one that failed.
    const int error = errno;
    fclose(stream);
    errno = error;
    return false;
  }
  return calls.fclose(stream) != EOF;
}

TemporaryCache::TemporaryCache(std::string temporary_path, std::string installed_path,
                               std::string theme_path, const InstallCalls& calls)
    : temporary_path_(std::move(temporary_path)),
      installed_path_(std::move(installed_path)),
      theme_path_(std::move(theme_path)),
      calls_(calls) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_TRUNC;
  int fd = calls_.open(temporary_path_.c_str(), flags, 0644);
  if (fd < 0) {
    // Whatever is in the way (a file or an empty directory an earlier run
    // left) goes, once.
    remove(temporary_path_.c_str());
    fd = calls_.open(temporary_path_.c_str(), flags, 0644);
  }
  if (fd < 0) {
    failure_ = failed({format_message(_("Failed to open file %s : %s\n"), temporary_path_.c_str(),
                                      g_strerror(errno))});
    return;
  }
  // Readable by everyone who can read the theme, whatever the umask.
  fchmod(fd, 0644);
  held_ = dup(fd);
  fstat(fd, &created_);
  stream_ = calls_.fdopen(fd, "wb");
  if (!stream_) {
    // The empty file stays; the next build takes it over.
    failure_ = failed(write_failure(errno), true);
    kept_ = true;
    close(fd);
    return;
  }
  buffer_.reset(new char[STREAM_BUFFER_SIZE]);
  setvbuf(stream_, buffer_.get(), _IOFBF, STREAM_BUFFER_SIZE);
}

TemporaryCache::~TemporaryCache() {
  close_stream();
  if (!committed_ && !kept_ && names_own_file()) unlink(temporary_path_.c_str());
  if (held_ >= 0) close(held_);
}

void TemporaryCache::close_stream() {
  if (stream_) fclose(stream_);
  stream_ = nullptr;
}

bool TemporaryCache::names_own_file() const {
  struct stat now;
  return stat(temporary_path_.c_str(), &now) == 0 && now.st_dev == created_.st_dev &&
         now.st_ino == created_.st_ino;
}

timespec TemporaryCache::scan_start() const { return scan_start_time(held_); }

void TemporaryCache::uninstall() {
  close_stream();
  if (names_own_file()) unlink(temporary_path_.c_str());
  committed_ = true;  // nothing of ours is left to remove
  unlink(installed_path_.c_str());
}

InstallResult TemporaryCache::commit(const timespec& scan_start) {
  FILE* stream = stream_;
  stream_ = nullptr;  // closed or given up below, never closed again
  if (!safe_fclose(stream, calls_)) return failed(write_failure(errno));
  const bool valid = verify_cache_file(temporary_path_);
  // A run started meanwhile takes the temporary file over; what the path
  // names now is that run's to install, whole or not.
  if (!names_own_file())
    return failed({format_message(_("Another run replaced %s before it could be installed\n"),
                                  temporary_path_.c_str())});
  if (!valid) {
    kept_ = true;
    InstallResult result = failed({_("The generated cache was invalid.\n")}, true);
    result.invalid = true;
    return result;
  }
  // Whatever changed the theme directory itself while the scan ran (a
  // subdirectory renamed or removed) may be missing from the cache: its time
  // then stays later than the cache's, and the next run builds again.
  const bool theme_changed = theme_changed_since(scan_start);
  if (calls_.rename(temporary_path_.c_str(), installed_path_.c_str()) != 0)
    return failed({format_message(_("Could not rename %s to %s: %s\n"), temporary_path_.c_str(),
                                  installed_path_.c_str(), g_strerror(errno))});
  committed_ = true;
  InstallResult result;
  result.cache_replaced = true;
  stamp(scan_start, theme_changed);
  if (!sync_theme_directory()) {
    result.messages.push_back(format_message(_("Could not sync the theme directory %s: %s\n"),
                                             theme_path_.c_str(), g_strerror(errno)));
    return result;
  }
  result.ok = true;
  return result;
}

bool TemporaryCache::theme_changed_since(const timespec& scan_start) const {
  struct stat theme;
  return stat(theme_path_.c_str(), &theme) != 0 || changed_since(theme, scan_start);
}

// The cache takes the moment its scan began as its modification time, so
// that the next run finds it current unless something changes at or after
// that moment. The theme directory, which the install itself changed, takes
// a time just before it; then the cache's status changes, at a time later
// than the directory's last change. A change to the directory by anyone
// else while that happens makes it look changed (the results of these calls
// are not examined: a time that could not be set only makes the next run
// build again).
void TemporaryCache::stamp(const timespec& scan_start, bool theme_changed) const {
  if (!theme_changed) set_modification_time(theme_path_, just_before(scan_start));
  const std::optional<timespec> theme_stamped = status_change_time(theme_path_);
  stamp_later_than(held_, theme_stamped.value_or(scan_start), scan_start);
  if (theme_stamped && !same_moment(status_change_time(theme_path_), *theme_stamped))
    set_modification_time(theme_path_, {0, UTIME_NOW});
}

// The rename is on the disk only once the directory that holds it is.
bool TemporaryCache::sync_theme_directory() const {
  const int fd = open(theme_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = calls_.fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}
