// SPDX-License-Identifier: MIT
#include "run-tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "messages.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr uid_t NOBODY = 65534;

}  // namespace

// Uses lchown throughout, so a symbolic link changes owner itself and its target, perhaps outside
// the tree, does not.
void give_to_unprivileged(const std::string& path) {
  // Without root, spawn switches no user either, so the files can stay with their owner.
  if (geteuid() != 0) return;
  lchown(path.c_str(), NOBODY, NOBODY);
  std::error_code error;
  // A path that is itself a link to a directory is not entered, because symlink_status does not
  // follow it.
  if (!fs::is_directory(fs::symlink_status(path, error))) return;
  for (auto it = fs::recursive_directory_iterator(path, error);
       it != fs::recursive_directory_iterator(); it.increment(error))
    lchown(it->path().c_str(), NOBODY, NOBODY);
}

RunOptions run_in(std::string working_directory) {
  RunOptions options;
  options.working_directory = std::move(working_directory);
  return options;
}

RunOptions run_with(std::string variable) {
  RunOptions options;
  options.environment.push_back(std::move(variable));
  return options;
}

RunOptions run_unprivileged() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

RunOptions run_with_file_size_limit(long bytes) {
  RunOptions options;
  options.file_size_limit = bytes;
  return options;
}

namespace {

// Reads both pipes to their ends, whichever the child fills first.
void drain(int out_fd, int err_fd, RunResult& result) {
  // Both pipes are watched together: reading one to its end first could block forever while the
  // child waits for room in the other.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail_with_errno("poll");
    }
    for (int i = 0; i < 2; i++) {
      // POLLHUP counts as ready because a pipe closed without remaining data may report nothing
      // else; ignoring it would make this loop spin.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      // One read for each readiness is enough: what exceeds the buffer makes the next poll return
      // at once.
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe is not reported again.
        fds[i].fd = -1;
        open_pipes--;
      }
    }
  }
}

// Starts argv (argv[0] a path, or a name looked up in PATH) with the options'
// environment and limits; its standard output and error go to out_fd and
// err_fd.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options, int out_fd,
            int err_fd) {
  // Each name once, as the options give it, else as LC_ALL or the test's
  // environment does: programs differ in which of two they take.
  std::vector<std::string> environment;
  std::set<std::string> names;
  auto add = [&](const std::string& variable) {
    // The key is the text before "=", and insert reports whether it is new. With
    // LC_ALL=de_DE.UTF-8 in the options, the later LC_ALL=C.UTF-8 is dropped, and so is an
    // inherited one.
    if (names.insert(variable.substr(0, variable.find('='))).second)
      environment.push_back(variable);
  };
  for (const std::string& variable : options.environment) add(variable);
  add("LC_ALL=C.UTF-8");
  // The languages a user prefers for messages, which gettext heeds before
  // the locale's.
  add("LANGUAGE=");
  for (char** variable = environ; *variable; variable++) add(*variable);

  // The argument and environment arrays are built before the fork, so the child has only system
  // calls left to make. They point into argv and environment, which must stay unchanged until
  // then.
  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  gchar* found = g_find_program_in_path(argv.at(0).c_str());
  // A name that is not found is kept as given; the exec then fails and the run ends with status
  // 127.
  std::string program = found ? found : argv[0];
  g_free(found);
  // For a run that gives up its rights, the program is opened before, so
  // that it works from a checkout that only the tests' user may enter.
  const bool drop_rights = options.unprivileged && geteuid() == 0;
  int binary = drop_rights ? open(program.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (drop_rights && binary < 0) fail_with_errno("open " + program);
  pid_t pid = fork();
  if (pid < 0) fail_with_errno("fork");
  // The child leaves through _exit on failure, which skips the parent's exit handlers and does not
  // flush copied output buffers a second time. Status 126 means the setup failed, 127 that the
  // exec did.
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0) _exit(126);
    dup2(null, 0);
    // dup2 clears close-on-exec on the copy, so descriptors 1 and 2 survive the exec while the
    // originals close.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (null > 2) close(null);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    if (options.file_size_limit > 0) {
      // By default the signal would kill the program at the limit; ignored, it lets the write fail
      // with EFBIG.
      signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    const std::pair<int, long> limits[] = {{RLIMIT_NOFILE, options.open_files_limit},
                                           {RLIMIT_AS, options.address_space_limit},
                                           {RLIMIT_CPU, options.cpu_seconds_limit}};
    for (const auto& [resource, value] : limits) {
      const struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      // Soft and hard limits are equal, so an unprivileged program cannot raise them again. A
      // value of 0 leaves the inherited limit.
      if (value > 0 && setrlimit(resource, &limit) != 0) _exit(126);
    }
    if (drop_rights) {
      // The user goes last: once setuid has given up root, the process may no longer change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(126);
      fexecve(binary, args.data(), envp.data());
    } else {
      execve(program.c_str(), args.data(), envp.data());
    }
    _exit(127);
  }
  // Only the parent gets here, and its copy of the descriptor is no longer needed.
  if (binary >= 0) close(binary);
  return pid;
}

}  // namespace

int wait_for(pid_t pid) {
  int wait_status = 0;
  // A signal handled by the test can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps other programs started meanwhile from inheriting a write end, which would
  // delay the end of file that drain waits for.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail_with_errno("pipe");
  pid_t pid = spawn(argv, options, out_pipe[1], err_pipe[1]);
  // The parent's write ends must close before drain, or the pipes would never reach their end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // Draining comes before waiting, since a child that fills a pipe blocks until someone reads it
  // and would never exit.
  drain(out_pipe[0], err_pipe[0], result);
  result.status = wait_for(pid);
  return result;
}

RunResult run_tool(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> argv = {VEREZOVIVURAVOD_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv, options);
}

pid_t start_process(const std::vector<std::string>& argv, const std::string& err_path,
                    const RunOptions& options) {
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // An existing file is emptied first, so err_path holds the output of this run alone.
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) fail_with_errno("open " + err_path);
  pid_t pid = spawn(argv, options, out, err);
  close(out);
  close(err);
  return pid;
}

std::string tool_message(std::string_view text, const std::string& theme) {
  const std::string prefix =
      theme.empty() ? "verezovivuravod: " : "verezovivuravod: " + theme + ": ";
  std::string message;
  for (std::string_view line : lines_of(text)) message += prefix + std::string(line);
  return message;
}

const std::string CREATED = tool_message("Cache file created successfully.\n");

std::string no_theme_index(const std::string& theme_path) {
  return "No theme index file in “" + theme_path +
         "”.\nIf you really want to create an icon cache here, use --ignore-theme-index.\n";
}

// The arguments become --force, the given options, then the theme's path. A failed run is recorded
// as a test failure without stopping, so the return value is then whatever cache is present, or
// "".
std::string build(const TempTheme& theme, std::vector<std::string> options,
                  const RunOptions& run_options) {
  options.insert(options.begin(), "--force");
  options.push_back(theme.path());
  RunResult run = run_tool(options, run_options);
  EXPECT_EQ(run.status, 0) << run.err;
  return theme.cache();
}

int count_from_environment(const char* name, int fallback) {
  const char* value = getenv(name);
  // Text without a leading number gives 0, not the fallback.
  return value && *value ? atoi(value) : fallback;
}
