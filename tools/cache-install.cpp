// SPDX-License-Identifier: MIT
#include "cache-install.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>

#include "cache-validator.h"
#include "invariant.h"

namespace {

constexpr size_t STREAM_BUFFER_SIZE = 1 << 16;

int open_file(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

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
  static const InstallCalls calls = {open_file, fdopen, fsync, fclose, rename};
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

void TemporaryCache::uninstall() {
  close_stream();
  if (names_own_file()) unlink(temporary_path_.c_str());
  committed_ = true;  // nothing of ours is left to remove
  unlink(installed_path_.c_str());
}

InstallResult TemporaryCache::commit() {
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
  if (calls_.rename(temporary_path_.c_str(), installed_path_.c_str()) != 0)
    return failed({format_message(_("Could not rename %s to %s: %s\n"), temporary_path_.c_str(),
                                  installed_path_.c_str(), g_strerror(errno))});
  committed_ = true;
  InstallResult result;
  result.cache_replaced = true;
  // The directory's entry must not look newer than the cache in the next
  // run's check, which the rename has just made it.
  struct stat theme_status, cache_status;
  const std::string* unreadable = stat(theme_path_.c_str(), &theme_status) != 0 ? &theme_path_
                                  : stat(installed_path_.c_str(), &cache_status) != 0
                                      ? &installed_path_
                                      : nullptr;
  if (unreadable) {
    result.messages.push_back(format_message(_("Could not read the status of %s: %s\n"),
                                             unreadable->c_str(), g_strerror(errno)));
    return result;
  }
  struct utimbuf times;
  times.actime = theme_status.st_atime;
  times.modtime = cache_status.st_mtime;
  utime(theme_path_.c_str(), &times);
  result.ok = true;
  return result;
}
