// SPDX-License-Identifier: MIT
// --source NAME: the installed cache printed as a C array after a build.
#include <gtest/gtest.h>

#include <cstdio>

#include "run-tool.h"

namespace {

std::string head(const std::string& name) {
  return "#ifdef __SUNPRO_C\n#pragma align 4 (" + name + ")\n#endif\n#ifdef __GNUC__\n" +
         "static const guint8 " + name + "[] __attribute__ ((__aligned__ (4))) = \n#else\n" +
         "static const guint8 " + name + "[] = \n#endif\n{\n";
}

// Twelve bytes go on a line. A twelfth byte is followed by a comma, a space and a newline, but the
// final byte by a newline alone, even when it fills its line.
std::string byte_lines(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i++) {
    char hex[8];
    // Without the cast, a byte such as 0xff would be sign-extended where char is signed, and print
    // as more than two digits.
    snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[i]));
    text += (i % 12 == 0 ? "  " : "") + std::string(hex) +
            (i + 1 == bytes.size() ? "\n" : i % 12 == 11 ? ", \n" : ", ");
  }
  return text;
}

TEST(CSource, PrintsTheInstalledCacheAfterABuild) {
  struct {
    std::vector<std::string> icons;
    // 136 bytes make 11 full lines and one of 4; 108 make exactly 9.
    size_t size;
    std::string tail;  // the file ends in the path "16x16/apps": "ps\0\0"
  } cases[] = {
      {{"a.png", "b.svg"}, 136, ", \n  0x70, 0x73, 0x00, 0x00\n};\n"},  // a last line of 4
      {{"a.png"}, 108, ", 0x70, 0x73, 0x00, 0x00\n};\n"},              // a full last line
  };
  for (const auto& c : cases) {
    TempTheme theme;
    for (const std::string& icon : c.icons) theme.add("16x16/apps/" + icon);
    // --quiet silences only the message on stderr: the array is still expected on stdout.
    for (bool quiet : {false, true}) {
      std::vector<std::string> arguments = {"--force", "--source", "my_cache", theme.path()};
      if (quiet) arguments.insert(arguments.begin(), "--quiet");
      RunResult run = run_tool(arguments);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, quiet ? "" : CREATED);
      std::string bytes = theme.cache();
      ASSERT_EQ(bytes.size(), c.size);
      EXPECT_EQ(run.out, head("my_cache") + byte_lines(bytes) + "};\n");
      // Keeps the unsigned subtraction below from wrapping.
      ASSERT_GT(run.out.size(), c.tail.size());
      EXPECT_EQ(run.out.substr(run.out.size() - c.tail.size()), c.tail);
    }
  }
}

TEST(CSource, PrintsNothingWithoutABuild) {
  TempTheme theme;
  theme.add("16x16/apps/a.png");
  RunResult dash = run_tool({"--source", "-", theme.path()});
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.out, "");
  // A real array name this time, but no --force, and the run above came first.
  RunResult current = run_tool({"--source", "cache", theme.path()});
  EXPECT_EQ(current.status, 0);
  EXPECT_EQ(current.out, "");
  RunResult validate = run_tool({"--validate", "--source", "cache", theme.path()});
  EXPECT_EQ(validate.status, 0);
  EXPECT_EQ(validate.out, "");
}

}  // namespace
