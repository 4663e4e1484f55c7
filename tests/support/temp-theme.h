// Temporary theme directories and runs of the built binary on them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// A directory under $TMPDIR that is removed, whatever its permissions, when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// A theme directory "theme" inside a temporary directory, with an index.theme.
class TempTheme {
 public:
  TempTheme();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const;
  // Creates the file (and its directories) below the theme.
  void add(std::string_view relative, std::string_view contents = "") const;
  void add_dir(std::string_view relative) const;
  void add_link(std::string_view relative, std::string_view target) const;
  std::string cache() const;  // bytes of the installed cache, "" when absent
  const TempDir& parent() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> environment;  // NAME=VALUE added to the run's environment
  std::string working_directory;         // "" for the test's own
  bool unprivileged = false;  // when the tests run as root, run as nobody instead
  // Largest file the run may write, as if the disk were full beyond it; 0
  // for no limit. Writes past it fail with EFBIG.
  long file_size_limit = 0;
};

RunOptions run_in(std::string working_directory);
RunOptions run_with(std::string variable);
RunOptions run_unprivileged();
RunOptions run_with_file_size_limit(long bytes);

// Runs the built verezovivuravod with the arguments; LC_ALL is C.UTF-8 unless
// the environment given says otherwise.
RunResult run_tool(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The same for any program: argv[0] is a path, or a name looked up in PATH.
RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program without waiting for it, so that a test can kill it or
// run two at once; standard output is dropped, standard error goes to
// err_path.
pid_t start_process(const std::vector<std::string>& argv, const std::string& err_path,
                    const RunOptions& options = {});

// Waits for a started process: its exit status, or 128 + the signal that
// ended it.
int wait_for(pid_t pid);

// The user id that runs with RunOptions::unprivileged.
uid_t unprivileged_uid();
// Hands a tree to that user, so that only its permission bits decide.
void give_to_unprivileged(const std::string& path);

void write_file(const std::string& path, std::string_view contents = "");
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);
void make_dirs(const std::string& path);
void set_mtime(const std::string& path, time_t seconds);
time_t mtime_of(const std::string& path);
