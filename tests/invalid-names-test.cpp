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
  table["mail"] = {ImageEntry{SUFFIX_PNG, 0}};
  NameBuckets buckets = build_name_buckets(table);
  EXPECT_EQ(explain_invalid_names("/usr/share/icons/t", buckets, {"apps"}),
            std::vector<std::string>{"No name in the theme /usr/share/icons/t explains it"});
}

}  // namespace
