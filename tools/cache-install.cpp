// SPDX-License-Identifier: MIT
#include "cache-install.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "cache-validator.h"
#include "file-system-clock.h"
#include "invariant.h"
#include "paths.h"
#include "up-to-date.h"

namespace {

constexpr size_t STREAM_BUFFER_SIZE = 1 << 16;
// How often a waiting run looks again: short beside a build, long beside a
// system call.
constexpr std::chrono::milliseconds RETRY_PAUSE{10};
// Tries to make the file: the first, and one after clearing what was in the
// way, and one more should another run have cleared it at the same time.
constexpr int CREATE_TRIES = 3;

int openat_file(int dir_fd, const char* path, int flags, mode_t mode) {
  return openat(dir_fd, path, flags, mode);
}

int lock_file(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock);
}

// Where the file system keeps no locks, runs go on without taking turns.
bool lock_held_elsewhere(int error) { return error == EAGAIN || error == EACCES; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The status-change time of the theme directory; nothing when its status
// cannot be read.
std::optional<timespec> status_change_time(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return std::nullopt;
  return status.st_ctim;
}

bool same_moment(const std::optional<timespec>& a, const timespec& b) {
  return a && a->tv_sec == b.tv_sec && a->tv_nsec == b.tv_nsec;
}

void set_modification_time(int fd, const timespec& mtime) {
  const timespec times[2] = {{0, UTIME_OMIT}, mtime};
  futimens(fd, times);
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

// Gives the unnamed file open at fd the name in the directory; EEXIST when
// the name is taken. Root links it by its descriptor; others through its
// name in /proc.
bool link_unnamed(int fd, int dir_fd, const char* name) {
  if (geteuid() == 0) return linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0;
  return linkat(AT_FDCWD, descriptor_path(fd).c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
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
  static const InstallCalls calls = {openat_file, fdopen, fsync, fclose, renameat, lock_file};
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

TemporaryCache::TemporaryCache(const ThemeDir& theme, const InstallCalls& calls)
    : theme_(theme),
      temporary_path_(theme_file(theme.path(), TEMPORARY_FILE_NAME)),
      installed_path_(theme_file(theme.path(), CACHE_FILE_NAME)),
      calls_(calls) {
  int error = 0;
  for (int tries = 0; tries < CREATE_TRIES && !held_; tries++) {
    if (create()) break;
    error = errno;
    if (error != EEXIST || !clear_the_way()) break;
  }
  if (state_ == State::busy) return;
  if (!held_) {
    failure_ = failed({format_message(_("Failed to open file %s : %s\n"), temporary_path_.c_str(),
                                      g_strerror(error))});
    return;
  }
  UniqueFd for_stream(fcntl(held_.get(), F_DUPFD_CLOEXEC, 0));
  stream_ = for_stream ? calls_.fdopen(for_stream.get(), "wb") : nullptr;
  if (!stream_) {
    // The empty file stays; the next build takes it over.
    failure_ = failed(write_failure(errno), true);
    kept_ = true;
    return;
  }
  for_stream.release();
  state_ = State::ready;
  buffer_.reset(new char[STREAM_BUFFER_SIZE]);
  setvbuf(stream_, buffer_.get(), _IOFBF, STREAM_BUFFER_SIZE);
}

// Makes the file, readable by this run alone, and locks it before any other
// run can find it: as a file without a name, named once locked, where the
// file system has such files; else under its name at once. False, with
// errno set, when no file could be made.
bool TemporaryCache::create() {
  const int dir_fd = theme_.fd();
  UniqueFd fd(calls_.openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) {
    calls_.lock(fd.get());
    if (link_unnamed(fd.get(), dir_fd, TEMPORARY_FILE_NAME)) {
      held_ = std::move(fd);
      return true;
    }
    if (errno == EEXIST) return false;
  }
  fd.reset(calls_.openat(dir_fd, TEMPORARY_FILE_NAME,
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  calls_.lock(fd.get());
  held_ = std::move(fd);
  return true;
}

// What is in the way of the file: another run's file while that run goes
// on stays, and the run is busy; whatever else is there (a file a run left,
// an empty directory, a link) goes. Whether it went.
bool TemporaryCache::clear_the_way() {
  const int dir_fd = theme_.fd();
  struct stat found;
  if (fstatat(dir_fd, TEMPORARY_FILE_NAME, &found, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (S_ISREG(found.st_mode)) {
    UniqueFd other(
        calls_.openat(dir_fd, TEMPORARY_FILE_NAME, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat opened;
    if (other && fstat(other.get(), &opened) == 0 && same_file(opened, found) &&
        calls_.lock(other.get()) != 0 && lock_held_elsewhere(errno)) {
      in_the_way_ = std::move(other);
      state_ = State::busy;
      return false;
    }
    // Another run that finds the file while this one holds its lock waits,
    // so the name still names it when it goes.
  }
  // A file gone meanwhile, as another run's when it installs it, leaves the
  // way clear too.
  if (unlinkat(dir_fd, TEMPORARY_FILE_NAME, 0) == 0 || errno == ENOENT) return true;
  return unlinkat(dir_fd, TEMPORARY_FILE_NAME, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool TemporaryCache::wait_for_other_run(LockWait& wait) {
  for (;;) {
    if (calls_.lock(in_the_way_.get()) == 0 || !lock_held_elsewhere(errno)) {
      in_the_way_.reset();
      return true;
    }
    const auto waited = std::chrono::steady_clock::now() - wait.start;
    if (waited >= wait.patience) return false;
    if (!wait.told && waited >= LOCK_WAIT_TOLD_AFTER) {
      wait.told = true;
      wait.told_waiting();
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

TemporaryCache::~TemporaryCache() {
  close_stream();
  if (held_ && !committed_ && !kept_ && names_own_file())
    unlinkat(theme_.fd(), TEMPORARY_FILE_NAME, 0);
}

void TemporaryCache::close_stream() {
  if (stream_) fclose(stream_);
  stream_ = nullptr;
}

bool TemporaryCache::names_own_file() const {
  struct stat named, own;
  return fstatat(theme_.fd(), TEMPORARY_FILE_NAME, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(held_.get(), &own) == 0 && same_file(named, own);
}

timespec TemporaryCache::scan_start() const { return scan_start_time(held_.get()); }

void TemporaryCache::uninstall() {
  close_stream();
  if (names_own_file()) unlinkat(theme_.fd(), TEMPORARY_FILE_NAME, 0);
  committed_ = true;  // nothing of ours is left to remove
  unlinkat(theme_.fd(), CACHE_FILE_NAME, 0);
}

InstallResult TemporaryCache::commit(const timespec& scan_start) {
  FILE* stream = stream_;
  stream_ = nullptr;  // closed or given up below, never closed again
  if (!safe_fclose(stream, calls_)) return failed(write_failure(errno));
  // Readable by everyone who can read the theme, whatever the umask.
  fchmod(held_.get(), 0644);
  const bool valid = verify_cache_descriptor(held_.get());
  // A run that did not take turns may have taken the temporary file over;
  // what the name names now is that run's to install, whole or not.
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
  if (calls_.renameat(theme_.fd(), TEMPORARY_FILE_NAME, theme_.fd(), CACHE_FILE_NAME) != 0)
    return failed({format_message(_("Could not rename %s to %s: %s\n"), temporary_path_.c_str(),
                                  installed_path_.c_str(), g_strerror(errno))});
  committed_ = true;
  InstallResult result;
  result.cache_replaced = true;
  stamp(scan_start, theme_changed);
  if (!sync_theme_directory()) {
    result.messages.push_back(format_message(_("Could not sync the theme directory %s: %s\n"),
                                             theme_.path().c_str(), g_strerror(errno)));
    return result;
  }
  result.ok = true;
  return result;
}

bool TemporaryCache::theme_changed_since(const timespec& scan_start) const {
  struct stat theme;
  return fstat(theme_.fd(), &theme) != 0 || changed_since(theme, scan_start);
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
  const int theme_fd = theme_.fd();
  if (!theme_changed) set_modification_time(theme_fd, just_before(scan_start));
  const std::optional<timespec> theme_stamped = status_change_time(theme_fd);
  stamp_later_than(held_.get(), theme_stamped.value_or(scan_start), scan_start);
  if (theme_stamped && !same_moment(status_change_time(theme_fd), *theme_stamped))
    set_modification_time(theme_fd, {0, UTIME_NOW});
}

// The rename is on the disk only once the directory that holds it is.
bool TemporaryCache::sync_theme_directory() const { return calls_.fsync(theme_.fd()) == 0; }
