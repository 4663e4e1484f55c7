/*
 * Runs a program to its end and returns its exit status with everything it wrote. The command and
 * the merged environment become null-terminated pointer arrays for posix_spawn, and both outputs
 * go to files in a temporary directory. Those files are read only after the wait, when they are
 * complete, and before the directory goes with the function's scope.
 */
#include "run-program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// The pointers borrow from strings, which must outlive the result and stay unchanged.
std::vector<char*> null_terminated(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& string : strings) pointers.push_back(const_cast<char*>(string.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& command,
                      const std::vector<std::string>& environment) {
  // The given variables first, since the first of a name counts.
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable; variable++) variables.push_back(*variable);

  // The outputs go to files, so that nothing has to read them while the
  // program runs.
  TempDir output;
  std::string out_path = output / "out", err_path = output / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
  std::vector<char*> argv = null_terminated(command);
  std::vector<char*> envp = null_terminated(variables);
  pid_t pid = 0;
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so the text comes from that value and not from errno.
  if (error != 0) throw std::runtime_error("spawn " + command[0] + ": " + std::strerror(error));

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  // Signal 11 gives 139, for example.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}
