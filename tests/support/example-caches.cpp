// SPDX-License-Identifier: MIT
#include "example-caches.h"

#include "bytes.h"
#include "cache-format.h"

std::string two_icons_cache() {
  Bytes b;
  b.card16(1).card16(0).card32(12).card32(116);            // header
  b.card32(11).card32s(NO_NODE, 9).card32(60).card32(88);  // buckets 9 and 10
  b.card32(NO_NODE).card32(72).card32(76).string("a");     // node a, its name
  b.card32(1).card16(0).card16(SUFFIX_PNG).card32(0);      // its image list
  b.card32(NO_NODE).card32(100).card32(104).string("b");
  b.card32(1).card16(0).card16(SUFFIX_SVG).card32(0);
  b.card32(1).card32(124).string("16x16/apps");  // directory list
  return b.data;
}
