// SPDX-License-Identifier: MIT
// The parse that settles most SVG files against the SVG library itself: it
// may leave a file to the library, but never call one fine that the library
// refuses.
#include "svg-file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run-tool.h"
#include "temp-theme.h"

#if defined(__SANITIZE_ADDRESS__)
// The XML parser of Debian 12 leaks the value of an entity that refers to
// itself, on its error path.
extern "C" const char* __lsan_default_suppressions() { return "leak:xmlParseEntityValue\n"; }
#endif

namespace {

const std::string OPEN = "<svg xmlns=\"http://www.w3.org/2000/svg\">";

TEST(SvgFile, TheQuickParseNeverPassesWhatTheLibraryRefuses) {
  std::string deep;
  for (int i = 0; i < 300; i++) deep += "<g>";
  for (int i = 0; i < 300; i++) deep += "</g>";
  const std::vector<std::string> inputs = {
      OPEN + "</svg>",
      "<svg/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + OPEN + "<rect width=\"4\"/></svg>",
      "\xef\xbb\xbf" + OPEN + "</svg>",
      OPEN + deep + "</svg>",
      OPEN + "<g></svg>",
      OPEN + "<sodipodi:namedview/></svg>",
      OPEN + "<rect x=\"1\" x=\"2\"/></svg>",
      "<html/>",
      "<svg xmlns=\"http://example.org/\"/>",
      "see ../apps/other.svg\n",
      "",
      OPEN + "</svg><extra/>",
      OPEN + "&undefined;</svg>",
      "<!DOCTYPE svg [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" + OPEN + "&b;</svg>",
      "<!DOCTYPE svg [<!ENTITY a \"&a;\">]>" + OPEN + "&a;</svg>",
      "<?xml version=\"1.0\" encoding=\"latin1\"?>" + OPEN + "<text>caf\xe9</text></svg>",
      OPEN + "<text>caf\xe9</text></svg>",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
      "<xi:include href=\"other.svg\"/></svg>",
      OPEN + "<style>@@@ {{{</style><rect fill=\"url(#none)\"/></svg>",
      std::string(OPEN + "</svg>").substr(0, 20),
      OPEN + std::string("\0</svg>", 7),
      // An entity that only a file before declared.
      OPEN + "&a;</svg>",
  };
  std::vector<bool> settled;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::optional<std::string> refused = svg_library_error(input);
    settled.push_back(svg_surely_loads(input));
    if (settled.back()) {
      EXPECT_EQ(refused, std::nullopt);
    }
  }
  // The parser is used again for every file: what one file held changes
  // nothing for the next.
  for (size_t i = inputs.size(); i-- > 0;)
    EXPECT_EQ(svg_surely_loads(inputs[i]), settled[i]) << inputs[i];
  // And it does settle plain files by itself.
  EXPECT_TRUE(svg_surely_loads(OPEN + "<rect width=\"4\"/></svg>"));
}

// The XML parser is opened only when a check parses an SVG file: a build
// runs where it cannot be loaded, and a check then tells the SVG library's
// reason, since that library needs the parser too.
TEST(SvgFile, OnlyACheckNeedsTheXmlParser) {
  TempDir broken;
  write_file(broken / "libxml2.so.2", "not a library");
  const RunOptions without_parser = run_with("LD_LIBRARY_PATH=" + broken.path());
  TempTheme theme;
  write_file(theme / "index.theme", theme_index({"d"}));
  theme.add("d/a.svg", OPEN + "</svg>\n");
  EXPECT_FALSE(build(theme, {}, without_parser).empty());
  const RunResult check = run_tool({"--check", theme.path()}, without_parser);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find(theme / "d/a.svg" +
                           ": warning: does not load as SVG: the SVG library cannot be opened "
                           "to load it: " +
                           broken / "libxml2.so.2"),
            std::string::npos)
      << check.out;
  // With the parser, the file loads.
  EXPECT_EQ(run_tool({"--check", theme.path()}).out.find("a.svg"), std::string::npos);
}

}  // namespace
