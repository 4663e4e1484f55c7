// Preloaded into a run to make one call on the temporary cache file fail the
// way a failing disk or a starved system would. FAULT_SHIM_FAIL names the
// call: fdopen (ENOMEM), fsync (EIO) or fclose (EIO, after closing).
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool failing(const char* call, int fd) {
  const char* chosen = getenv("FAULT_SHIM_FAIL");
  if (!chosen || strcmp(chosen, call) != 0 || fd < 0) return false;
  char target[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = '\0';
  const char* name = strrchr(target, '/');
  return name && strcmp(name, "/.icon-theme.cache") == 0;
}

template <class Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" FILE* fdopen(int fd, const char* mode) {
  if (failing("fdopen", fd)) {
    errno = ENOMEM;
    return nullptr;
  }
  return real<FILE* (*)(int, const char*)>("fdopen")(fd, mode);
}

extern "C" int fsync(int fd) {
  if (failing("fsync", fd)) {
    errno = EIO;
    return -1;
  }
  return real<int (*)(int)>("fsync")(fd);
}

extern "C" int fclose(FILE* stream) {
  const bool fail = failing("fclose", fileno(stream));
  int result = real<int (*)(FILE*)>("fclose")(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}
