// SPDX-License-Identifier: MIT
// The explanation of a refused cache, in process, where the theme has changed
// since the build so that none of its names explains the refusal: the one
// line still names the theme. The explanation of offending names is tested
// end to end in cache-build-test.cpp.
#include "invalid-names.h"

#include <gtest/gtest.h>

#include "cache-format.h"

namespace {

TEST(InvalidNames, ThemeWithoutOffendingNamesIsStillNamed) {
  IconTable table;
  table.add("mail", {ImageEntry{0, SUFFIX_PNG, 0}});
  EXPECT_EQ(explain_invalid_names("/usr/share/icons/t", table, {"apps"}),
            std::vector<std::string>{"No name in the theme /usr/share/icons/t explains it"});
}

}  // namespace
