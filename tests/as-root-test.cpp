// SPDX-License-Identifier: MIT
// Run as root on themes that other users can read or write, the tool can be
// neither stalled, nor misdirected, nor made to read for them: each attack
// is made by the unprivileged user, in a process of its own, while root's
// runs go on. Every wait is bounded, so that a tool that blocks fails the
// test rather than hanging it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "cache-reader.h"
#include "cache-validator.h"
#include "icon-search-path.h"
#include "images.h"
#include "run-tool.h"

namespace {

constexpr uid_t NOBODY = 65534;
using Images = std::vector<CachedImage>;

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to attack root's runs as another user"

// What the unprivileged user does, in a child process of its own, until the
// object goes. The child says when it is ready, so that the test starts
// root's runs only once the attack is in place.
class Attacker {
 public:
  // act runs as nobody; it calls ready() once set, then goes on until
  // killed, or returns.
  explicit Attacker(const std::function<void(const std::function<void()>& ready)>& act) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) fail_with_errno("pipe");
    pid_ = fork();
    if (pid_ < 0) fail_with_errno("fork");
    if (pid_ == 0) {
      close(pipe_fds[0]);
      if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(126);
      act([&] {
        const char byte = 1;
        if (write(pipe_fds[1], &byte, 1) != 1) _exit(125);
        close(pipe_fds[1]);
      });
      _exit(0);
    }
    close(pipe_fds[1]);
    char byte = 0;
    ready_ = read(pipe_fds[0], &byte, 1) == 1;
    close(pipe_fds[0]);
  }
  ~Attacker() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A run of the tool that may not take longer than a minute: one that blocks
// is killed and fails.
RunResult bounded_run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"timeout", "-s", "KILL", "60", VEREZOVIVURAVOD_BINARY});
  return run_command(arguments);
}

// A theme directory that nobody may write, with its icons.
void add_icons(const TempTheme& theme, const std::vector<std::string>& names) {
  for (const std::string& name : names) theme.add("16x16/apps/" + name + ".png", png_image(2, 2, true));
}

std::vector<std::string> icon_names(const std::string& cache) {
  std::vector<std::string> names;
  for (const auto& [name, images] : read_cache(cache).icons) names.push_back(name);
  return names;
}

bool valid(const std::string& bytes) {
  return verify_cache_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

enum class LockKind { flock_shared, posix_read, open_file_read };

// Holds a read lock of the kind on the file at path, as any reader may.
void hold_read_lock(const std::string& path, LockKind kind, const std::function<void()>& ready) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) _exit(1);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  const bool held = kind == LockKind::flock_shared ? flock(fd, LOCK_SH) == 0
                    : kind == LockKind::posix_read ? fcntl(fd, F_SETLK, &lock) == 0
                                                   : fcntl(fd, F_OFD_SETLK, &lock) == 0;
  if (!held) _exit(2);
  ready();
  pause();
}

// 1. A lock that a reader takes on the theme directory, the cache or
// index.theme delays no run; the temporary file, nobody else may open.
TEST(AsRoot, ReadersLocksDelayNoRun) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* what;
    const char* file;  // "" for the theme directory
    LockKind kind;
  } locks[] = {
      {"flock on the theme directory", "", LockKind::flock_shared},
      {"flock on the cache", "icon-theme.cache", LockKind::flock_shared},
      {"POSIX read lock on the cache", "icon-theme.cache", LockKind::posix_read},
      {"open file read lock on the cache", "icon-theme.cache", LockKind::open_file_read},
      {"POSIX read lock on index.theme", "index.theme", LockKind::posix_read},
      {"flock on index.theme", "index.theme", LockKind::flock_shared},
  };
  for (const auto& held : locks) {
    SCOPED_TRACE(held.what);
    TempTheme theme;
    add_icons(theme, {"a"});
    build(theme);
    const std::string path = theme / held.file;
    Attacker reader([&](const std::function<void()>& ready) { hold_read_lock(path, held.kind, ready); });
    ASSERT_TRUE(reader.ready());
    RunResult run = bounded_run({"--force", theme.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, CREATED);  // no waiting
  }
  // While a run holds it, the temporary file is its owner's alone.
  TempTheme theme;
  add_icons(theme, {"a"});
  theme.add(".icon-theme.cache", "held");
  chmod((theme / ".icon-theme.cache").c_str(), 0600);
  Attacker reader([&](const std::function<void()>& ready) {
    if (open((theme / ".icon-theme.cache").c_str(), O_RDONLY) >= 0) _exit(3);
    ready();
  });
  EXPECT_TRUE(reader.ready());
}

// 2. The theme path swapped, again and again, with a link to another theme:
// root's runs change no other theme than the one the path named when the
// run began, so the other theme's cache only ever holds its own icons.
TEST(AsRoot, SwappedThemePathLeadsNowhereElse) {
  SKIP_UNLESS_ROOT();
  TempTheme other;
  add_icons(other, {"other-a", "other-b"});
  build(other, {"--include-image-data"});
  TempDir evil;
  const std::string theme = evil / "theme", swap = evil / "swap";
  make_dirs(theme + "/16x16/apps");
  write_file(theme + "/index.theme", "[Icon Theme]\nName=Evil\n");
  write_file(theme + "/16x16/apps/evil.png", png_image(2, 2, true));
  ASSERT_EQ(symlink(other.path().c_str(), swap.c_str()), 0);
  give_to_unprivileged(evil.path());
  Attacker swapper([&](const std::function<void()>& ready) {
    ready();
    for (;;) syscall(SYS_renameat2, AT_FDCWD, theme.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  ASSERT_TRUE(swapper.ready());
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> arguments =
        round % 2 ? std::vector<std::string>{"-q", theme}
                  : std::vector<std::string>{"-q", "-f", "--include-image-data", theme};
    RunResult run = bounded_run(arguments);
    EXPECT_NE(run.status, 128 + SIGKILL);
    const std::string cache = other.cache();
    ASSERT_TRUE(valid(cache));
    EXPECT_EQ(icon_names(cache), (std::vector<std::string>{"other-a", "other-b"}));
    EXPECT_FALSE(path_exists(other / ".icon-theme.cache"));
  }
}

// The tool's own files are not followed where they are links: a link that
// the theme's writer put at the temporary or the installed name leaves the
// file it leads to as it was.
TEST(AsRoot, LinksAtTheToolsOwnNamesAreNotFollowed) {
  SKIP_UNLESS_ROOT();
  for (const char* name : {".icon-theme.cache", "icon-theme.cache"}) {
    SCOPED_TRACE(name);
    TempTheme theme;
    add_icons(theme, {"a"});
    const std::string secret = theme.parent() / "secret";
    write_file(secret, "root's own");
    chmod(secret.c_str(), 0600);
    theme.add_link(name, secret);
    give_to_unprivileged(theme.path());
    RunResult run = bounded_run({theme.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, CREATED);
    EXPECT_EQ(read_file(secret), "root's own");
    EXPECT_TRUE(valid(theme.cache()));
  }
}

// Waits for the cache to be renamed into the theme, then puts what replace
// makes in its place, at once.
void replace_after_install(const std::string& theme, const std::function<void()>& replace,
                           const std::function<void()>& ready) {
  const int watch = inotify_init1(0);
  if (watch < 0 || inotify_add_watch(watch, theme.c_str(), IN_MOVED_TO) < 0) _exit(1);
  ready();
  char events[4096];
  for (;;) {
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len && std::string(event->name) == "icon-theme.cache") replace();
      at += sizeof(inotify_event) + event->len;
    }
  }
}

// 3. --source prints what this run wrote and validated: a link to a file
// that only root may read, or a FIFO, renamed over the cache the moment it
// is installed, is neither printed nor waited for.
TEST(AsRoot, SourceIsTheCacheTheRunWrote) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  add_icons(theme, {"a", "b"});
  const std::string secret = theme.parent() / "shadow";
  write_file(secret, "root:secret-hash:19000:0:99999:7:::\n");
  chmod(secret.c_str(), 0600);
  give_to_unprivileged(theme.path());
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to a secret");
    const std::string bait = theme / ".bait", cache = theme / "icon-theme.cache";
    Attacker swapper([&](const std::function<void()>& ready) {
      replace_after_install(theme.path(), [&] {
        if (fifo ? mkfifo(bait.c_str(), 0644) : symlink(secret.c_str(), bait.c_str())) return;
        rename(bait.c_str(), cache.c_str());
      }, ready);
    });
    ASSERT_TRUE(swapper.ready());
    for (int round = 0; round < 5; round++) {
      RunResult run = bounded_run({"-f", "-c", "leak", theme.path()});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out.find("0x72, 0x6f, 0x6f, 0x74, 0x3a"), std::string::npos);  // "root:"
      // The bytes printed are a valid cache of the theme's icons.
      std::string bytes;
      for (size_t at = run.out.find("0x"); at != std::string::npos; at = run.out.find("0x", at + 4))
        bytes += static_cast<char>(std::stoi(run.out.substr(at + 2, 2), nullptr, 16));
      ASSERT_TRUE(valid(bytes));
      EXPECT_EQ(icon_names(bytes), (std::vector<std::string>{"a", "b"}));
    }
  }
}

// 5. No open of a theme file blocks: FIFOs where index.theme, a .icon file,
// an image or the cache should be are skipped or refused, whether there
// from the start or renamed there during the scan.
TEST(AsRoot, FifosBlockNoRun) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  add_icons(theme, {"a"});
  unlink((theme / "index.theme").c_str());
  ASSERT_EQ(mkfifo((theme / "index.theme").c_str(), 0644), 0);
  RunResult check = bounded_run({"--check", theme.path()});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(theme / "index.theme" +
                           ": error: cannot be read, so no directory is listed: it is not a "
                           "regular file\n"),
            std::string::npos);
  RunResult build = bounded_run({theme.path()});
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.err, tool_message(no_theme_index(theme.path())));

  unlink((theme / "index.theme").c_str());
  theme.add("index.theme", "[Icon Theme]\nName=Test\n");
  ASSERT_EQ(mkfifo((theme / "icon-theme.cache").c_str(), 0644), 0);
  RunResult validate = bounded_run({"--validate", theme.path()});
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.err, tool_message("File not found: " + (theme / "icon-theme.cache") + "\n"));

  // Renamed over the files as the runs read the theme.
  theme.add("16x16/apps/a.icon", "[Icon Data]\nDisplayName=A\n");
  give_to_unprivileged(theme.path());
  const std::string apps = theme / "16x16/apps";
  Attacker swapper([&](const std::function<void()>& ready) {
    ready();
    for (;;) {
      for (const char* name : {"a.icon", "a.png"}) {
        const std::string path = apps + "/" + name, fifo = apps + "/fifo";
        mkfifo(fifo.c_str(), 0644);
        rename(fifo.c_str(), path.c_str());
        write_file(path + ".new", "[Icon Data]\n");
        rename((path + ".new").c_str(), path.c_str());
      }
    }
  });
  ASSERT_TRUE(swapper.ready());
  for (int round = 0; round < 20; round++) {
    RunResult run = bounded_run({"-f", "--include-image-data", theme.path()});
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

// 6. A theme that cannot be read keeps its cache: the run fails and says
// why, rather than taking the failure for a theme without icons.
TEST(AsRoot, UnreadableThemeKeepsItsCache) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  add_icons(theme, {"a"});
  const std::string cache = build(theme);
  RunOptions few_files;
  few_files.open_files_limit = 6;
  RunResult starved = run_tool({"-f", "-j", "1", theme.path()}, few_files);
  EXPECT_EQ(starved.status, 1);
  EXPECT_NE(starved.err.find("Too many open files"), std::string::npos) << starved.err;
  EXPECT_EQ(theme.cache(), cache);

  give_to_unprivileged(theme.path());
  chmod(theme.path().c_str(), 0333);
  RunResult other_user = run_tool({"-f", theme.path()}, run_unprivileged());
  EXPECT_EQ(other_user.status, 1);
  EXPECT_EQ(other_user.err, tool_message("Could not read the theme directory " + theme.path() +
                                         ": Permission denied\n"));
  chmod(theme.path().c_str(), 0755);
  EXPECT_EQ(theme.cache(), cache);
}

// 7. A link that another user put in a directory they may write is not
// followed out of the theme by root: what only root may read stays out of
// the cache, which everybody may read. Root's own links, and the other
// user's links that stay inside the theme, are followed as before.
TEST(AsRoot, OtherUsersLinksDoNotLeadOutOfTheTheme) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  add_icons(theme, {"a"});
  const std::string secret = theme.parent() / "root-only";
  write_file(secret + "/inner/topsecret-plan.png", png_image(2, 2, true));
  write_file(secret + "/topsecret-plan.icon", "[Icon Data]\nDisplayName=Launch codes\n");
  write_file(secret + "/topsecret-plan.png", png_image(2, 2, true));
  chmod(secret.c_str(), 0700);
  const std::string shared = "16x16/apps";
  theme.add("48x48/apps/inside.png", png_image(2, 2, true));
  lchown((theme / shared).c_str(), NOBODY, NOBODY);
  Attacker linker([&](const std::function<void()>& ready) {
    if (symlink(secret.c_str(), (theme / shared + "/x").c_str()) != 0 ||
        symlink((secret + "/topsecret-plan.icon").c_str(), (theme / shared + "/y.icon").c_str()) ||
        symlink("../../48x48/apps", (theme / shared + "/inside").c_str()) != 0)
      _exit(1);
    ready();
  });
  ASSERT_TRUE(linker.ready());
  const std::string bytes = ::build(theme, {"--include-image-data"});
  EXPECT_EQ(bytes.find("topsecret"), std::string::npos);
  EXPECT_EQ(bytes.find("Launch codes"), std::string::npos);
  CacheContents cache = read_cache(bytes);
  EXPECT_EQ(cache.icons.count("y"), 0u);
  EXPECT_EQ(cache.icons["inside"], (Images{{"48x48/apps", 4}, {"16x16/apps/inside", 4}}));
  RunResult check = run_tool({"--check", theme.path()});
  for (const char* link : {"/x", "/y.icon"})
    EXPECT_NE(check.out.find(theme / shared + link +
                             ": warning: leads out of the theme after a link of another user "
                             "than root or a directory that others may write, which a run as "
                             "root does not follow\n"),
              std::string::npos)
        << check.out;

  // The same links, root's own in a directory of root's, are followed.
  for (const char* link : {"", "/x", "/y.icon"}) lchown((theme / shared + link).c_str(), 0, 0);
  const std::string trusted = ::build(theme, {"--include-image-data"});
  EXPECT_NE(trusted.find("topsecret"), std::string::npos);
  EXPECT_NE(trusted.find("Launch codes"), std::string::npos);
}

// A theme that only root may write, but for one directory that everybody
// may: root's own link out of the theme, met after the other user's link or
// an entry of that directory, leads nowhere, so that neither the text of a
// .icon file nor the names of a directory that only root may read reach the
// cache, whether the path starts in the shared directory or at root's link
// into it. Without the other user's hand on the way, root's link leads out.
TEST(AsRoot, NoPathOthersTouchedLeavesTheTheme) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  const std::string secret = theme.parent() / "secret", apps = theme / "16x16/apps";
  make_dirs(theme.parent() / "shared");
  write_file(secret + "/s.icon", "[Icon Data]\nDisplayName=ROOTONLY\n");
  write_file(secret + "/hidden-name.png", png_image(2, 2, true));
  chmod(secret.c_str(), 0700);
  add_icons(theme, {"a"});
  theme.add_dir("16x16/root");
  chmod(apps.c_str(), 0777);
  theme.add_link("16x16/ext", theme.parent() / "shared");
  // Root's links into the shared directory, from a directory of root's.
  theme.add("16x16/root/r.png", png_image(2, 2, true));
  theme.add_link("16x16/root/r.icon", "../apps/x.icon");
  theme.add_link("16x16/root/rz", "../apps/z");
  Attacker linker([&](const std::function<void()>& ready) {
    write_file(apps + "/x.png", png_image(2, 2, true));
    if (symlink("../ext/../secret/s.icon", (apps + "/x.icon").c_str()) != 0 ||
        symlink("../ext/../secret", (apps + "/z").c_str()) != 0)
      _exit(1);
    ready();
  });
  ASSERT_TRUE(linker.ready());
  for (const char* jobs : {"1", "8"}) {
    const std::string bytes = ::build(theme, {"-q", "-j", jobs});
    EXPECT_EQ(bytes.find("ROOTONLY"), std::string::npos);
    EXPECT_EQ(bytes.find("hidden-name"), std::string::npos);
  }
  RunResult check = bounded_run({"--check", theme.path()});
  EXPECT_EQ(check.out.find("ROOTONLY"), std::string::npos);
  EXPECT_EQ(check.out.find("hidden-name"), std::string::npos);
  for (const std::string& link : {apps + "/z", theme / "16x16/root/rz"})
    EXPECT_NE(check.out.find(link + ": warning: leads out of the theme after"), std::string::npos)
        << check.out;

  chmod(apps.c_str(), 0755);
  for (const char* link : {"/x.icon", "/z"}) lchown((apps + link).c_str(), 0, 0);
  const std::string trusted = ::build(theme);
  EXPECT_NE(trusted.find("ROOTONLY"), std::string::npos);
  EXPECT_NE(trusted.find("hidden-name"), std::string::npos);
}

// What a run leaves: its status, its messages and the cache, "" for none.
struct Outcome {
  int status;
  std::string err;
  std::string cache;
  bool operator==(const Outcome& other) const {
    return status == other.status && err == other.err && cache == other.cache;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "status " << outcome.status << ", " << outcome.err << ", "
             << outcome.cache.size() << " bytes";
}

Outcome build_afresh(const TempTheme& theme, std::vector<std::string> arguments,
                     const RunOptions& options = {}) {
  unlink((theme / "icon-theme.cache").c_str());
  arguments.push_back(theme.path());
  RunResult run = run_tool(arguments, options);
  return {run.status, run.err, theme.cache()};
}

// Directories out of a theme of root's, and links into them, of every shape
// that root's runs resolve: root's links to other entries of a directory of
// root's are followed, the other user's are not, nor root's in a directory
// that others may write unless it is sticky; links whose text leads
// through several directories out of the theme are followed as far as each
// step is root's, whichever path meets the directory first.
void lay_out_links_out_of_the_theme(const TempTheme& theme) {
  const TempDir& outside = theme.parent();
  for (const char* file : {"out/a.png", "out/b.png", "shared/w.png", "sticky/s.png"})
    write_file(outside / file, png_image(2, 2, true));
  make_dirs(outside / "out/sub");
  chmod((outside / "shared").c_str(), 0777);
  chmod((outside / "sticky").c_str(), 01777);
  const std::pair<const char*, const char*> links[] = {
      {"out/sib.png", "a.png"},         {"out/nsib.png", "a.png"},
      {"out/rel.png", "../out/b.png"},  {"out/sub/up.png", "../a.png"},
      {"shared/wsib.png", "w.png"},     {"sticky/ssib.png", "s.png"},
      {"sticky/nssib.png", "s.png"},
  };
  for (const auto& [link, target] : links)
    if (symlink(target, (outside / link).c_str()) != 0) fail_with_errno("symlink");
  for (const char* link : {"out/nsib.png", "sticky/nssib.png"})
    lchown((outside / link).c_str(), NOBODY, NOBODY);
  add_icons(theme, {"a0"});
  theme.add_link("16x16/out", "../../out");
  theme.add_link("16x16/shared", "../../shared");
  theme.add_link("16x16/sticky", "../../sticky");
  theme.add_link("16x16/apps/far.png", "../../../out/b.png");
  theme.add_link("16x16/apps/far2.png", "../../../out/sub/../a.png");
  theme.add_link("16x16/apps/nfar.png", "../../../out/nsib.png");
}

TEST(AsRoot, LinksOutOfTheThemeLeadAsFarAsRootsOwnStepsGo) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  lay_out_links_out_of_the_theme(theme);
  const std::vector<std::string> followed = {"a",  "a0",  "b",    "far", "far2", "rel",
                                             "s",  "sib", "ssib", "up",  "w"};
  std::string one_thread;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::string bytes = ::build(theme, {"-q", "-j", jobs});
    EXPECT_EQ(icon_names(bytes), followed);
    CacheContents cache = read_cache(bytes);
    EXPECT_EQ(cache.icons["up"], (Images{{"16x16/out/sub", 4}}));
    EXPECT_EQ(cache.icons["far2"], (Images{{"16x16/apps", 4}}));
    if (one_thread.empty()) one_thread = bytes;
    EXPECT_EQ(bytes, one_thread);
  }
}

// The same links in a theme of the other user's, in the root given to
// resolve in: root's build, which acts as the owner, gives the owner's own
// status, messages and bytes.
TEST(AsRoot, LinksOutOfAUsersThemeInARootAreTheOwnersToo) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  lay_out_links_out_of_the_theme(theme);
  give_to_unprivileged(theme.path());
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::vector<std::string> options = {"--root", "/", "-j", jobs};
    const Outcome owners = build_afresh(theme, options, run_unprivileged());
    EXPECT_EQ(owners.status, 0) << owners.err;
    EXPECT_EQ(build_afresh(theme, options), owners);
  }
}

// The principle: a theme that another user owns is built by root as by its
// owner, status and bytes alike, with one thread or many. The owner's links
// to files, images and directories that only root may read lead nowhere for
// either; those to what the owner may read are followed by both.
TEST(AsRoot, UsersThemeIsBuiltAsByItsOwner) {
  SKIP_UNLESS_ROOT();
  const std::string secret_icon = "[Icon Data]\nDisplayName=ROOTONLY\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // in the theme, to the outside
  };
  const Case cases[] = {
      {"files and images that the owner may not read",
       {{"16x16/apps/s.icon", "unreadable/s.icon"},
        {"16x16/apps/img.png", "unreadable/img.png"},
        {"16x16/apps/pub.png", "public/pub.png"},
        {"16x16/apps/pub.icon", "public/pub.icon"}}},
      {"files and images that the owner may not find", {{"16x16/apps/s.icon", "secret/s.icon"},
                            {"16x16/apps/img.png", "secret/img.png"},
                            {"16x16/apps/pub.png", "public/pub.png"},
                            {"16x16/apps/pub.icon", "public/pub.icon"}}},
      {"a directory", {{"16x16/apps/names", "secret/names"}, {"16x16/pub", "public"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTheme theme;
    add_icons(theme, {"a"});
    const TempDir& outside = theme.parent();
    write_file(outside / "secret/s.icon", secret_icon);
    write_file(outside / "secret/img.png", png_image(3, 3, true));
    write_file(outside / "secret/names/hidden-name.png", png_image(2, 2, true));
    write_file(outside / "public/pub.png", png_image(4, 4, true));
    write_file(outside / "public/pub.icon", "[Icon Data]\nDisplayName=Public\n");
    write_file(outside / "unreadable/s.icon", secret_icon);
    write_file(outside / "unreadable/img.png", png_image(3, 3, true));
    for (const char* file : {"unreadable/s.icon", "unreadable/img.png"})
      chmod((outside / file).c_str(), 0600);
    chmod((outside / "secret").c_str(), 0700);
    for (const auto& [link, target] : c.links) theme.add_link(link, outside / target);
    give_to_unprivileged(theme.path());
    const std::vector<std::string> options = {"-f", "--include-image-data"};
    const Outcome owners = build_afresh(theme, options, run_unprivileged());
    EXPECT_EQ(owners.cache.find("ROOTONLY"), std::string::npos);
    EXPECT_EQ(owners.cache.find("hidden-name"), std::string::npos);
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      std::vector<std::string> with_jobs = options;
      with_jobs.insert(with_jobs.end(), {"-j", jobs});
      EXPECT_EQ(build_afresh(theme, with_jobs), owners);
      // What root's run left is the owner's, as if the owner had built it.
      if (!owners.cache.empty()) {
        EXPECT_EQ(status_of(theme / "icon-theme.cache").st_uid, NOBODY);
      }
      RunResult check = run_tool({"--check", "-j", jobs, theme.path()});
      RunResult owners_check = run_tool({"--check", "-j", jobs, theme.path()}, run_unprivileged());
      EXPECT_EQ(check.status, owners_check.status);
      EXPECT_EQ(check.out, owners_check.out);
    }
  }
}

// A theme whose owner is in no user database is read as the directory's
// owner and group alone.
TEST(AsRoot, ThemeOfAnUnknownUserIsReadAsItsOwner) {
  SKIP_UNLESS_ROOT();
  constexpr uid_t UNKNOWN = 54321;
  TempTheme theme;
  add_icons(theme, {"a"});
  const std::string secret = theme.parent() / "secret.icon";
  write_file(secret, "[Icon Data]\nDisplayName=ROOTONLY\n");
  chmod(secret.c_str(), 0600);
  theme.add_link("16x16/apps/a.icon", secret);
  for (const std::string& path : {theme.path(), theme / "16x16", theme / "16x16/apps"})
    ASSERT_EQ(lchown(path.c_str(), UNKNOWN, UNKNOWN), 0);
  const std::string bytes = ::build(theme, {"-q"});
  EXPECT_EQ(bytes.find("ROOTONLY"), std::string::npos);
  const struct stat cache = status_of(theme / "icon-theme.cache");
  EXPECT_EQ(cache.st_uid, UNKNOWN);
  EXPECT_EQ(cache.st_gid, UNKNOWN);
}

// Among root's themes of one call, a theme of another user is still read as
// its owner, however many themes are in flight: root's follow root's link
// to what only root may read, the other user's does not, and each cache is
// the one a run of its theme alone writes.
TEST(AsRoot, EachThemeOfACallIsReadAsItsOwner) {
  SKIP_UNLESS_ROOT();
  TempDir outside;
  const std::string secret = outside / "secret.icon";
  write_file(secret, "[Icon Data]\nDisplayName=ROOTONLY\n");
  chmod(secret.c_str(), 0600);
  std::vector<std::unique_ptr<TempTheme>> themes;
  for (int i = 0; i < 5; i++) {
    themes.push_back(std::make_unique<TempTheme>());
    add_icons(*themes[i], {"a", "b" + std::to_string(i)});
    themes[i]->add_link("16x16/apps/a.icon", secret);
  }
  give_to_unprivileged(themes[2]->path());
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::vector<std::string> arguments = {"-f", "-j", jobs};
    std::string expected;
    for (const auto& theme : themes) {
      arguments.push_back(theme->path());
      expected += tool_message("Cache file created successfully.\n", theme->path());
    }
    RunResult run = bounded_run(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, expected);
    for (int i = 0; i < 5; i++) {
      const std::string together = themes[i]->cache();
      EXPECT_EQ(together.find("ROOTONLY") == std::string::npos, i == 2) << i;
      EXPECT_EQ(status_of(*themes[i] / "icon-theme.cache").st_uid, i == 2 ? NOBODY : 0) << i;
      EXPECT_EQ(::build(*themes[i], {"-j", jobs}), together) << i;
    }
  }
}

// Whether root rebuilds a theme tells nothing of what only root may read:
// the currency of the cache follows links as the scan does, so that a
// change behind another user's link out of the theme, to a file or in a
// directory that only root may read, is no change of the theme. Other
// changes still are.
TEST(AsRoot, CurrencyTellsNoSecret) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  add_icons(theme, {"a"});
  const std::string secret = theme.parent() / "secret";
  write_file(secret + "/s.png", png_image(2, 2, true));
  chmod(secret.c_str(), 0700);
  const std::string apps = theme / "16x16/apps";
  chmod(apps.c_str(), 0777);
  Attacker linker([&](const std::function<void()>& ready) {
    if (symlink((secret + "/s.png").c_str(), (apps + "/s.png").c_str()) != 0 ||
        symlink(secret.c_str(), (apps + "/d").c_str()) != 0)
      _exit(1);
    ready();
  });
  ASSERT_TRUE(linker.ready());
  build(theme);
  for (const std::string& changed : {secret + "/s.png", secret + "/new.png"}) {
    write_file(changed, png_image(2, 2, true));
    RunResult run = bounded_run({theme.path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");  // current: not built again
  }
  theme.add("16x16/apps/b.png", png_image(2, 2, true));
  EXPECT_EQ(bounded_run({theme.path()}).err, CREATED);
}

// Root and the owner build the owner's theme at once: they take turns as
// two runs of one user do, and neither takes the other's file for a stray
// one, with one thread or many.
TEST(AsRoot, RootAndTheOwnerTakeTurns) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  std::vector<std::string> names;
  for (int i = 0; i < 1000; i++) names.push_back("icon-" + std::to_string(i));
  add_icons(theme, names);
  give_to_unprivileged(theme.path());
  const int rounds = count_from_environment("ROUNDS", 20);
  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string jobs = round % 2 ? "1" : "8";
    TempDir logs;
    // The binary itself first: the run as the owner opens it before it
    // gives up root's rights, so that it works from a checkout only root
    // may enter.
    const std::vector<std::string> arguments = {VEREZOVIVURAVOD_BINARY, "-f", "-j", jobs,
                                                theme.path()};
    give_to_unprivileged(logs.path());
    const pid_t owner = start_process(arguments, logs / "owner", run_unprivileged());
    const pid_t root = start_process(arguments, logs / "root");
    EXPECT_EQ(wait_for(root), 0) << read_file(logs / "root");
    EXPECT_EQ(wait_for(owner), 0) << read_file(logs / "owner");
    EXPECT_TRUE(valid(theme.cache()));
    EXPECT_FALSE(path_exists(theme / ".icon-theme.cache"));
  }
}

// --prune follows no link that another user put in a directory of theirs:
// root's cache elsewhere, and the directory that holds it, stay.
TEST(AsRoot, PruneFollowsNoOtherUsersLink) {
  SKIP_UNLESS_ROOT();
  TempDir top;
  const std::string victim = top / "root-owned/victim", users = top / "users";
  write_file(victim + "/icon-theme.cache", "root's cache");
  make_dirs(users);
  give_to_unprivileged(users);
  const std::string link = users + "/P";
  Attacker linker([&](const std::function<void()>& ready) {
    if (symlink((top / "root-owned").c_str(), link.c_str()) != 0) _exit(1);
    ready();
  });
  ASSERT_TRUE(linker.ready());
  RunResult run = bounded_run({"--prune", link + "/victim"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message("Not following " + link +
                                  ": a link of another user, in a directory that user may "
                                  "change\n"));
  EXPECT_EQ(read_file(victim + "/icon-theme.cache"), "root's cache");
  // Root's own link there is followed.
  lchown(link.c_str(), 0, 0);
  chmod(users.c_str(), 0755);
  lchown(users.c_str(), 0, 0);
  RunResult trusted = bounded_run({"--prune", "-q", link + "/victim"});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_FALSE(path_exists(victim));
}

// With --root, as the dpkg hook runs outside its root, every path and every
// link resolves inside the root: a package's absolute link leads into the
// root, not to the directory of that name outside it, which the hook
// neither prunes nor builds. Messages name the paths as given.
TEST(AsRoot, RootToResolveInHoldsEveryPath) {
  SKIP_UNLESS_ROOT();
  TempDir root, host;
  const std::string icons = root / "usr/share/icons";
  // Outside the root: a directory the link's text names, which the hook
  // would prune, and a theme whose index a link inside a theme names.
  write_file(host / "old/icon-theme.cache", "host's cache");
  write_file(host / "index.theme", "[Icon Theme]\nName=Host\n");
  make_dirs(icons);
  ASSERT_EQ(symlink((host / "old").c_str(), (icons + "/old").c_str()), 0);
  write_file(root / (host / "old/icon-theme.cache"), "the root's cache");
  write_file(icons + "/t/16x16/apps/a.png", png_image(2, 2, true));
  write_file(icons + "/t/real.theme", "[Icon Theme]\nName=T\n");
  ASSERT_EQ(symlink("/usr/share/icons/t/real.theme", (icons + "/t/index.theme").c_str()), 0);
  write_file(icons + "/u/16x16/apps/b.png", png_image(2, 2, true));
  ASSERT_EQ(symlink((host / "index.theme").c_str(), (icons + "/u/index.theme").c_str()), 0);

  RunOptions hook_environment = run_with("DPKG_ROOT=" + root.path());
  hook_environment.environment.push_back("PATH=" + parent_directory(VEREZOVIVURAVOD_BINARY) +
                                         ":/usr/bin:/bin");
  RunResult hook = run_command(
      {"sh", VEREZOVIVURAVOD_SOURCE_DIR "/packaging/dpkg/postinst", "configure"}, hook_environment);
  EXPECT_EQ(hook.status, 0) << hook.err;
  EXPECT_EQ(read_file(host / "old/icon-theme.cache"), "host's cache");
  EXPECT_FALSE(path_exists(root / (host / "old/icon-theme.cache")));  // pruned in the root
  EXPECT_TRUE(valid(read_file(icons + "/t/icon-theme.cache")));
  EXPECT_FALSE(path_exists(icons + "/u/icon-theme.cache"));
  EXPECT_EQ(hook.err, "");
  RunResult missing = run_tool({"--root", root.path(), "/usr/share/icons/none"});
  EXPECT_EQ(missing.err, tool_message("The directory /usr/share/icons/none does not exist\n"));
}

// Nothing but regular files and directories is opened for reading: a link
// that the other user flips between a file and a device in the theme gets
// the device examined, never opened, by a build and by a check; so does a
// FIFO of the other user's put in a file's place.
TEST(AsRoot, DevicesAreNeverOpened) {
  SKIP_UNLESS_ROOT();
  TempTheme theme;
  add_icons(theme, {"a"});
  // Names read before a, so that a while passes before a is opened.
  for (int i = 0; i < 200; i++) add_icons(theme, {std::to_string(i)});
  const std::string device = theme / "dev/zero";
  make_dirs(theme / "dev");
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
  theme.add("files/a.icon", "[Icon Data]\nDisplayName=A\n");
  theme.add("files/a.png", png_image(2, 2, true));
  // The other user may link these.
  for (const char* name : {"files/a.icon", "files/a.png"}) chmod((theme / name).c_str(), 0666);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, device.c_str(), IN_OPEN), 0);
  char events[4096];
  {
    const int examined = open(device.c_str(), O_PATH | O_CLOEXEC);
    const bool told = read(watch, events, sizeof events) > 0;
    close(examined);
    if (told) GTEST_SKIP() << "this kernel tells of descriptors that only examine a file";
  }
  const std::string apps = theme / "16x16/apps", fifo = apps + "/fifo";
  chmod(apps.c_str(), 0777);
  Attacker flipper([&](const std::function<void()>& ready) {
    if (mkfifo(fifo.c_str(), 0644) != 0) return;
    ready();
    for (;;) {
      for (const char* name : {"a.icon", "a.png"}) {
        const std::string path = apps + "/" + name, next = apps + "/next";
        for (const std::string& target : {std::string("../../dev/zero"), "../../files/" + std::string(name)}) {
          symlink(target.c_str(), next.c_str());
          rename(next.c_str(), path.c_str());
        }
        for (const std::string& file : {fifo, theme / "files/" + name}) {
          link(file.c_str(), next.c_str());
          rename(next.c_str(), path.c_str());
        }
      }
    }
  });
  ASSERT_TRUE(flipper.ready());
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  for (int round = 0; round < 30; round++) {
    bounded_run({"-f", "-q", "--include-image-data", theme.path()});
    bounded_run({"--check", theme.path()});
  }
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the device or the FIFO was opened";
  close(watch);
}

}  // namespace
