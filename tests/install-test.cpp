// SPDX-License-Identifier: MIT
// Installing as a packager does, with cmake --install into a staging
// directory, and running the binary that was installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "locales.h"
#include "run-tool.h"

namespace {

namespace fs = std::filesystem;

// The sample theme of the source tree, copied into a temporary directory.
std::string copy_sample_theme(const TempDir& dir) {
  std::string theme = dir / "sample-theme";
  fs::copy(VEREZOVIVURAVOD_SOURCE_DIR "/sample-theme", theme,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return theme;
}

TEST(Install, StagesTheBinaryAndManualPageUnderThePrefix) {
  for (std::string prefix : {"/usr", "/opt/icon-tools"}) {
    SCOPED_TRACE(prefix);
    TempDir destdir;
    RunResult install =
        run_command({VEREZOVIVURAVOD_CMAKE, "--install", VEREZOVIVURAVOD_BUILD_DIR, "--prefix", prefix},
                    run_with("DESTDIR=" + destdir.path()));
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    std::string binary = destdir / (prefix.substr(1) + "/bin/verezovivuravod");
    EXPECT_EQ(access(binary.c_str(), X_OK), 0) << binary;
    EXPECT_EQ(read_file(destdir / (prefix.substr(1) + "/share/man/man1/verezovivuravod.1")),
              read_file(VEREZOVIVURAVOD_SOURCE_DIR "/man/verezovivuravod.1"));

    TempDir work;
    std::string theme = copy_sample_theme(work);
    RunResult build = run_command({binary, theme});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.err, CREATED);
    EXPECT_TRUE(path_exists(theme + "/icon-theme.cache"));

    RunResult validate = run_command({binary, "--validate", theme});
    EXPECT_EQ(validate.status, 0);
    EXPECT_EQ(validate.err, "");
  }
}

#if VEREZOVIVURAVOD_NLS
// Each catalogue lands where the installed program looks for it: the
// prefix's share/locale, which the staged program is pointed at here since
// its own is the prefix it was configured with.
TEST(Install, StagesTheCataloguesUnderThePrefix) {
  TempDir destdir;
  RunResult install =
      run_command({VEREZOVIVURAVOD_CMAKE, "--install", VEREZOVIVURAVOD_BUILD_DIR, "--prefix", "/usr"},
                  run_with("DESTDIR=" + destdir.path()));
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string locale_dir = destdir / "usr/share/locale";
  for (const char* language : {"de", "es", "fr"})
    EXPECT_TRUE(path_exists(locale_dir + "/" + language + "/LC_MESSAGES/verezovivuravod.mo"))
        << language;

  TempDir locales;
  std::optional<RunOptions> german = run_in_locale(locales, "de_DE", "UTF-8");
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale, and localedef cannot make one";
  german->environment.push_back("VEREZOVIVURAVOD_LOCALEDIR=" + locale_dir);
  TempDir work;
  RunResult build = run_command({destdir / "usr/bin/verezovivuravod", copy_sample_theme(work)},
                                *german);
  EXPECT_EQ(build.status, 0);
  EXPECT_EQ(build.err, tool_message("Cache-Datei erfolgreich erstellt.\n"));
}
#endif

}  // namespace
