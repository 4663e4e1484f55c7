// SPDX-License-Identifier: MIT
// The hooks of packaging/ in the package managers themselves. Each test
// packages the tool with its hook, and a small theme in two versions, then
// installs, upgrades and removes the theme in a throwaway root: the hook
// builds the theme's cache, builds it again without the name that it cannot
// hold, and prunes the directory once the theme is gone. Everything is made
// here, nothing is fetched. They need root, as package managers installing
// into a root do; where one cannot run, its test is skipped and says why.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>

#include "cache-reader.h"
#include "cache-validator.h"
#include "images.h"
#include "run-tool.h"

namespace {

namespace fs = std::filesystem;

const std::string PACKAGING = VEREZOVIVURAVOD_SOURCE_DIR "/packaging";
constexpr const char* THEME_DIRECTORY = "usr/share/icons/test-theme";
constexpr const char* THEME_PACKAGE = "test-icon-theme";

// Why a package manager cannot run here: not as root, or without one of
// its programs; "" when it can.
std::string cannot_run(const std::vector<std::string>& programs) {
  if (geteuid() != 0) return "package managers install into a root only as root";
  for (const std::string& program : programs) {
    gchar* found = g_find_program_in_path(program.c_str());
    g_free(found);
    if (!found) return program + " is not installed (scripts/setup installs it)";
  }
  return "";
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// argv in a mount namespace of its own, in which root/proc is the system's
// /proc.
RunResult run_with_proc(const std::string& root, const std::vector<std::string>& argv) {
  return run_command(joined({"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                             "mount -t proc proc \"$0/proc\" && exec \"$@\"", root},
                            argv));
}

// Whether a root can get the system's /proc here, in a mount namespace of
// its own. Not in a chroot whose "/" is no mount point: the propagation of
// mounts cannot be made private there, and a mount could show in the
// system's namespace too.
bool proc_can_be_mounted() {
  static const bool can = [] {
    gchar* unshare = g_find_program_in_path("unshare");
    g_free(unshare);
    TempDir root;
    make_dirs(root / "proc");
    const bool mounted = unshare && run_with_proc(root.path(), {"true"}).status == 0;
    if (!mounted)
      std::cout << "No mount namespace of its own can be made here: the package managers that "
                   "run hooks inside their root run without /proc there\n";
    return mounted;
  }();
  return can;
}

// argv for a package manager that runs its hooks inside the root: the root
// has /proc, as a system has it, where it can be mounted; else the hooks
// run without, which they do not need as root.
RunResult run_for_root(const std::string& root, const std::vector<std::string>& argv) {
  return proc_can_be_mounted() ? run_with_proc(root, argv) : run_command(argv);
}

// The files of the theme package below dir/files: version 1 holds one
// icon; version 2 one more, and a file whose name a cache cannot hold.
void stage_theme(const std::string& dir, int version) {
  const std::string theme = dir + "/files/" + THEME_DIRECTORY;
  write_file(theme + "/index.theme",
             "[Icon Theme]\nName=Test\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\n");
  write_file(theme + "/16x16/apps/a.png", png_image(16, 16, false, 1));
  if (version < 2) return;
  write_file(theme + "/16x16/apps/b.png", png_image(16, 16, false, 2));
  write_file(theme + "/16x16/apps/my clock.png", png_image(16, 16, false, 3));
}

void copy_executable(const std::string& from, const std::string& to) {
  make_dirs(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
}

// The package file below dir whose name starts with prefix.
std::string package_file(const std::string& dir, const std::string& prefix) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path().string();
  ADD_FAILURE() << "no package " << prefix << "* in " << dir;
  return "";
}

// The lines of a package manager's output that the tool printed.
std::vector<std::string> tool_lines(const RunResult& run) {
  std::vector<std::string> lines;
  std::istringstream output(run.out + run.err);
  for (std::string line; std::getline(output, line);)
    if (line.rfind("verezovivuravod: ", 0) == 0) lines.push_back(line + "\n");
  return lines;
}

std::vector<std::string> icon_names(const std::string& cache) {
  std::vector<std::string> names;
  for (const auto& icon : read_cache(read_file(cache)).icons) names.push_back(icon.first);
  return names;
}

// What a test does with its package manager.
struct PackageManager {
  std::string root;
  // The theme directory as the hook names it, within the root or not.
  std::string theme_as_named;
  // Packages the theme's version from dir/files, and installs it or
  // upgrades to it.
  std::function<RunResult(const std::string& dir, int version)> install_theme;
  std::function<RunResult()> remove_theme;
};

// Installs, upgrades and removes the theme package in work.
void check_theme_package_life(const TempDir& work, const PackageManager& manager) {
  const std::string theme = manager.root + "/" + THEME_DIRECTORY;
  const std::string cache = theme + "/icon-theme.cache";
  auto install = [&](int version) {
    const std::string dir = work / ("theme-" + std::to_string(version));
    stage_theme(dir, version);
    return manager.install_theme(dir, version);
  };

  RunResult installed = install(1);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_EQ(tool_lines(installed), std::vector<std::string>{}) << installed.out << installed.err;
  ASSERT_TRUE(verify_cache_file(cache));
  EXPECT_EQ(icon_names(cache), std::vector<std::string>{"a"});

  RunResult upgraded = install(2);
  ASSERT_EQ(upgraded.status, 0) << upgraded.out << upgraded.err;
  EXPECT_EQ(tool_lines(upgraded),
            std::vector<std::string>{tool_message(
                manager.theme_as_named + "/16x16/apps/my clock.png: warning: icon name \"my "
                                         "clock\" holds a space; the cache leaves it out\n")})
      << upgraded.out << upgraded.err;
  ASSERT_TRUE(verify_cache_file(cache));
  EXPECT_EQ(icon_names(cache), (std::vector<std::string>{"a", "b"}));

  RunResult removed = manager.remove_theme();
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(tool_lines(removed), std::vector<std::string>{}) << removed.out << removed.err;
  EXPECT_FALSE(path_exists(theme));
}

// A root in work for package managers that run hooks inside it: a shell,
// and the libraries of the shell and of the tool, where a system keeps them.
std::string root_for_hooks(const TempDir& work) {
  const std::string root = work / "root";
  for (const char* dir : {"usr/bin", "usr/lib", "usr/lib64", "proc"}) make_dirs(root + "/" + dir);
  for (const char* dir : {"bin", "lib", "lib64", "sbin"})
    fs::create_directory_symlink(std::string("usr/") + (dir == std::string("sbin") ? "bin" : dir),
                                 root + "/" + dir);
  copy_executable(fs::canonical("/bin/sh"), root + "/usr/bin/sh");
  for (const char* program : {"/bin/sh", VEREZOVIVURAVOD_BINARY}) {
    RunResult libraries = run_command({"ldd", program});
    EXPECT_EQ(libraries.status, 0) << libraries.err;
    std::istringstream lines(libraries.out);
    for (std::string word; lines >> word;) {
      if (word[0] != '/') continue;
      const std::string copy = root + word;
      make_dirs(fs::path(copy).parent_path());
      fs::copy_file(fs::canonical(word), copy, fs::copy_options::skip_existing);
    }
  }
  return root;
}

// The directory in work of the tool's package, whose files/ holds the tool.
std::string tool_package(const TempDir& work) {
  const std::string dir = work / "tool";
  copy_executable(VEREZOVIVURAVOD_BINARY, dir + "/files/usr/bin/verezovivuravod");
  return dir;
}

// A package of name and version from dir/files, built in dir.
std::string deb_package(const std::string& dir, const std::string& name, int version) {
  const std::string tree = dir + "/files";
  write_file(tree + "/DEBIAN/control",
             "Package: " + name + "\nVersion: " + std::to_string(version) +
                 "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n"
                 "Description: test\n");
  const std::string deb = dir + "/package.deb";
  RunResult built = run_command({"dpkg-deb", "--root-owner-group", "--build", tree, deb});
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  return deb;
}

// A package of name and version from dir/files, built in dir by makepkg,
// which refuses to run as root.
std::string pacman_package(const std::string& dir, const std::string& name, int version) {
  write_file(dir + "/PKGBUILD", "pkgname=" + name + "\npkgver=" + std::to_string(version) +
                                    "\npkgrel=1\npkgdesc=test\narch=(any)\nlicense=(MIT)\n"
                                    "options=(!strip)\n"
                                    "package() { cp -a \"$startdir/files/.\" \"$pkgdir/\"; }\n");
  give_to_unprivileged(dir);
  std::vector<std::string> argv = {"runuser", "-u", "nobody", "--", "env"};
  for (const char* variable : {"HOME", "PKGDEST", "SRCDEST", "BUILDDIR"})
    argv.push_back(std::string(variable) + "=" + dir);
  // No package database to read the build's environment from.
  RunResult built = run_command(
      joined(argv, {"PACMAN=true", "PKGEXT=.pkg.tar.gz", "makepkg", "--nodeps", "--noconfirm"}),
      run_in(dir));
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  return package_file(dir, name + "-" + std::to_string(version) + "-");
}

// A package of name and version from dir/files, built in dir, holding
// files; recipe_end follows its file list.
std::string rpm_package(const std::string& dir, const std::string& name, int version,
                        const std::string& files, const std::string& recipe_end = "") {
  write_file(dir + "/package.recipe",
             "Name: " + name + "\nVersion: " + std::to_string(version) +
                 "\nRelease: 1\nSummary: test\nLicense: MIT\nAutoReqProv: no\n"
                 "%description\ntest\n%install\ncp -a " +
                 dir + "/files/. %{buildroot}/\n%files\n" + files + "\n" + recipe_end);
  RunResult built = run_command({"rpmbuild", "-bb", "--define", "_topdir " + dir, "--define",
                                 "debug_package %{nil}", "--define", "__os_install_post %{nil}",
                                 "--define", "_build_id_links none", dir + "/package.recipe"});
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  return package_file(dir + "/RPMS", name + "-" + std::to_string(version) + "-");
}

// dpkg runs maintainer scripts outside the root when told to, with the root
// in DPKG_ROOT; the tool is then the one on the PATH, as any program such a
// script runs.
TEST(Packaging, DpkgTriggerKeepsTheCacheOfAThemePackage) {
  const std::string why = cannot_run({"dpkg", "dpkg-deb"});
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir work;
  const std::string root = work / "root";
  for (const char* dir : {"info", "updates", "triggers"}) make_dirs(root + "/var/lib/dpkg/" + dir);
  write_file(root + "/var/lib/dpkg/status");
  const std::string tool_directory = fs::path(VEREZOVIVURAVOD_BINARY).parent_path();
  auto dpkg = [&](const std::vector<std::string>& arguments) {
    return run_command(
        joined({"dpkg", "--root=" + root, "--force-script-chrootless", "--log=/dev/null"},
               arguments),
        run_with("PATH=" + tool_directory + ":/usr/sbin:/usr/bin:/sbin:/bin"));
  };

  // The tool itself is the one on the PATH.
  const std::string tool = work / "tool";
  write_file(tool + "/files/DEBIAN/triggers", read_file(PACKAGING + "/dpkg/triggers"));
  copy_executable(PACKAGING + "/dpkg/postinst", tool + "/files/DEBIAN/postinst");
  RunResult tool_installed = dpkg({"--install", deb_package(tool, "verezovivuravod", 1)});
  ASSERT_EQ(tool_installed.status, 0) << tool_installed.out << tool_installed.err;

  check_theme_package_life(
      work, {root, std::string("/") + THEME_DIRECTORY,
             [&](const std::string& dir, int version) {
               return dpkg({"--install", deb_package(dir, THEME_PACKAGE, version)});
             },
             [&] { return dpkg({"--remove", THEME_PACKAGE}); }});
}

// pacman runs its hooks inside the root, which holds the tool from its
// package.
TEST(Packaging, PacmanHookKeepsTheCacheOfAThemePackage) {
  const std::string why = cannot_run({"pacman", "makepkg"});
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir work;
  const std::string root = root_for_hooks(work);
  make_dirs(root + "/var/lib/pacman");
  const std::string config = work / "pacman.conf";
  write_file(config,
             "[options]\nArchitecture = auto\nSigLevel = Never\n"
             "LocalFileSigLevel = Never\nHookDir = " +
                 root + "/etc/pacman.d/hooks/\n");
  auto pacman = [&](const std::vector<std::string>& arguments) {
    return run_for_root(root, joined({"pacman", "--config", config, "--root", root, "--dbpath",
                                       root + "/var/lib/pacman", "--noconfirm"},
                                      arguments));
  };

  const std::string tool = tool_package(work);
  write_file(tool + "/files/usr/share/libalpm/hooks/verezovivuravod.hook",
             read_file(PACKAGING + "/pacman/verezovivuravod.hook"));
  copy_executable(PACKAGING + "/pacman/verezovivuravod",
                  tool + "/files/usr/share/libalpm/scripts/verezovivuravod");
  RunResult tool_installed = pacman({"--upgrade", pacman_package(tool, "verezovivuravod", 1)});
  ASSERT_EQ(tool_installed.status, 0) << tool_installed.out << tool_installed.err;

  check_theme_package_life(
      work, {root, std::string("/") + THEME_DIRECTORY,
             [&](const std::string& dir, int version) {
               return pacman({"--upgrade", pacman_package(dir, THEME_PACKAGE, version)});
             },
             [&] { return pacman({"--remove", THEME_PACKAGE}); }});
}

// rpm runs its file triggers inside the root, which holds the tool from its
// package. The root holds a shell for the triggers without a package that
// provides it, so dependencies are not checked.
TEST(Packaging, RpmFileTriggersKeepTheCacheOfAThemePackage) {
  const std::string why = cannot_run({"rpm", "rpmbuild"});
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir work;
  const std::string root = root_for_hooks(work);
  auto rpm = [&](const std::vector<std::string>& arguments) {
    return run_for_root(root,
                        joined({"rpm", "--root", root, "--dbpath", "/var/lib/rpm"}, arguments));
  };
  RunResult initialised = rpm({"--initdb"});
  ASSERT_EQ(initialised.status, 0) << initialised.err;

  RunResult tool_installed =
      rpm({"--install", "--nodeps", "--force-debian",
           rpm_package(tool_package(work), "verezovivuravod", 1, "/usr/bin/verezovivuravod",
                       "%include " + PACKAGING + "/rpm/file-triggers.rpm-include\n")});
  ASSERT_EQ(tool_installed.status, 0) << tool_installed.out << tool_installed.err;

  check_theme_package_life(
      work, {root, std::string("/") + THEME_DIRECTORY,
             [&](const std::string& dir, int version) {
               return rpm({"--upgrade", "--nodeps", "--force-debian",
                           rpm_package(dir, THEME_PACKAGE, version,
                                       std::string("/") + THEME_DIRECTORY)});
             },
             [&] { return rpm({"--erase", "--force-debian", THEME_PACKAGE}); }});
}

// docs/packaging.md shows each hook as it is shipped.
TEST(Packaging, ManualForPackagersShowsEachHookAsShipped) {
  const std::string manual = read_file(VEREZOVIVURAVOD_SOURCE_DIR "/docs/packaging.md");
  for (const char* hook : {"dpkg/triggers", "dpkg/postinst", "pacman/verezovivuravod.hook",
                           "pacman/verezovivuravod", "rpm/file-triggers.rpm-include"})
    EXPECT_NE(manual.find("\n" + read_file(PACKAGING + "/" + hook) + "```\n"), std::string::npos)
        << hook;
}

}  // namespace
