// SPDX-License-Identifier: MIT
// Installing as a packager does, with cmake --install into a staging
// directory, and running the binary that was installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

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

}  // namespace
