// SPDX-License-Identifier: MIT
#include "temp-theme.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Call it right after the failing call, as errno is read here and a call in between could change
// it.
void fail_with_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

namespace {

// Restores permissions the tests took away, so that the tree can be removed.
void make_removable(const fs::path& root) {
  std::error_code error;
  // The root comes first, because a directory without read and search permission cannot be walked.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  if (!fs::is_directory(fs::symlink_status(root, error))) return;
  // The iterator enters a directory only when incremented, after the body has restored its
  // permissions, so locked subdirectories are reached too.
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Links are skipped because fs::permissions follows them and would change a target that may
    // lie outside the tree.
    if (!it->is_symlink(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
}

}  // namespace

TempDir::TempDir(const std::string& base) {
  const char* tmpdir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so the order is base, TMPDIR, then /tmp.
  const std::string under = !base.empty() ? base : tmpdir && *tmpdir ? tmpdir : "/tmp";
  std::string pattern = under + "/verezovivuravod-XXXXXX";
  // mkdtemp replaces the X's within pattern itself, which afterwards holds the real path.
  if (!mkdtemp(pattern.data())) fail_with_errno("mkdtemp");
  path_ = pattern;
  // mkdtemp creates the directory for its owner alone; 0755 lets a run under another user enter
  // it.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  make_removable(path_);
  // Errors are collected and dropped, since a destructor must not throw.
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

// path_ is derived from dir_, so dir_ has to stay declared first in the class.
TempTheme::TempTheme(const std::string& base) : dir_(base), path_(dir_ / "theme") {
  make_dirs(path_);
  write_file(path_ + "/index.theme", "[Icon Theme]\nName=Test\n");
}

std::string TempTheme::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void TempTheme::add(std::string_view relative, std::string_view contents) const {
  write_file(*this / relative, contents);
}

void TempTheme::add_dir(std::string_view relative) const { make_dirs(*this / relative); }

void TempTheme::add_link(std::string_view relative, std::string_view target) const {
  std::string path = *this / relative;
  make_dirs(fs::path(path).parent_path());
  // The target is stored as plain text without being looked up, so a link may dangle or be made
  // before its target.
  if (symlink(std::string(target).c_str(), path.c_str()) != 0) fail_with_errno("symlink " + path);
}

void TempTheme::add_link_conflict(const std::string& dir, const std::string& suffix,
                                  std::string_view contents) const {
  const std::string d = dir.empty() ? "" : dir + "/";
  add_dir(d + "real/sub");
  add_link(d + "alias", "real/sub");
  // With dir "" and suffix ".png", the system resolves alias/l.png to real/x/a.png. Joining the
  // texts instead turns alias/../x/a.png into x/a.png, which links on to w/b.png.
  add_link(d + "real/sub/l" + suffix, "../x/a" + suffix);
  add(d + "real/x/a" + suffix, contents);
  add(d + "w/b" + suffix, contents);
  add_link(d + "x/a" + suffix, "../w/b" + suffix);
}

std::string TempTheme::cache() const {
  std::string path = *this / "icon-theme.cache";
  // Only an absent cache gives "". One that exists but cannot be opened throws.
  return path_exists(path) ? read_file(path) : std::string();
}

std::string theme_index(const std::vector<std::string>& directories) {
  std::string listed, groups;
  for (const std::string& directory : directories) {
    // For "a" and "b" this lists "a,b", and each name also gets its own group, placed after the
    // header.
    listed += (listed.empty() ? "" : ",") + directory;
    groups += "\n[" + directory + "]\nSize=16\n";
  }
  return "[Icon Theme]\nName=Test\nComment=A theme of the tests\nDirectories=" + listed + "\n" +
         groups;
}

void write_file(const std::string& path, std::string_view contents) {
  // A bare file name has an empty parent, which make_dirs accepts and ignores.
  make_dirs(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) fail_with_errno("open " + path);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail_with_errno("open " + path);
  std::ostringstream contents;
  // An empty file sets the failure flag of contents, yet str() still gives "".
  contents << file.rdbuf();
  return contents.str();
}

bool path_exists(const std::string& path) {
  struct stat status;
  // lstat looks at the link itself, so a dangling link counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

void make_dirs(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  // Directories already present are no error, so repeated calls for one path are fine.
  fs::create_directories(path, error);
  if (error) throw std::runtime_error("mkdir " + path + ": " + error.message());
}

void set_mtime(const std::string& path, time_t seconds) {
  // Sets the access time as well as the modification time, both in whole seconds.
  struct utimbuf times = {seconds, seconds};
  if (utime(path.c_str(), &times) != 0) fail_with_errno("utime " + path);
}

time_t mtime_of(const std::string& path) { return status_of(path).st_mtime; }

struct stat status_of(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) fail_with_errno("stat " + path);
  return status;
}
