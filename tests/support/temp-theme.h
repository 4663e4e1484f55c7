// SPDX-License-Identifier: MIT
// Temporary theme directories, and reading and writing their files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

// A directory under base ($TMPDIR when empty) that is removed, whatever its
// permissions, when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// A theme directory "theme" inside a temporary directory under base, with an
// index.theme.
class TempTheme {
 public:
  explicit TempTheme(const std::string& base = "");
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const;
  // Creates the file (and its directories) below the theme.
  void add(std::string_view relative, std::string_view contents = "") const;
  void add_dir(std::string_view relative) const;
  void add_link(std::string_view relative, std::string_view target) const;
  std::string cache() const;  // bytes of the installed cache, "" when absent
  // Below dir ("" for the theme root), linked files whose records differ:
  // link texts are joined as written, so "alias/.." reads as dir although
  // the system takes it as dir/real, and the link alias/l<suffix> stands
  // for x/a<suffix>, itself a link to the other file w/b<suffix>. A build
  // stops there, telling dir/x/a<suffix> and dir/w/b<suffix>.
  void add_link_conflict(const std::string& dir, const std::string& suffix,
                         std::string_view contents) const;
  const TempDir& parent() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

// The text of an index.theme that lists the directories, each with a group
// of Size 16, and in which a check finds nothing wrong.
std::string theme_index(const std::vector<std::string>& directories);

// Throws, naming what failed and errno's text.
[[noreturn]] void fail_with_errno(const std::string& what);

void write_file(const std::string& path, std::string_view contents = "");
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);
void make_dirs(const std::string& path);
void set_mtime(const std::string& path, time_t seconds);
time_t mtime_of(const std::string& path);
struct stat status_of(const std::string& path);  // links followed
