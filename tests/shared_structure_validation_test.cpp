// Caches whose records are reached more than once: buckets whose chains meet,
// and nodes that share one image list. --validate judges them as if each
// path were checked on its own, and checks each shared record once, so that
// a hostile file costs time in proportion to its length.
#include <gtest/gtest.h>

#include "cache-reader.h"
#include "temp-theme.h"

namespace {

const std::string PREFIX = "verezovivuravod: ";
constexpr int END = -1;

// bucket_heads[i] is the first node of bucket i and next[n] the node after n
// (END ends a chain); every node is named "a" and refers to the same image
// list of image_count entries with the given flags.
std::string cache_of(const std::vector<int>& bucket_heads, const std::vector<int>& next,
                     uint32_t image_count, uint16_t flags = 4) {
  const uint32_t nodes = 16 + 4 * static_cast<uint32_t>(bucket_heads.size());
  const uint32_t directories = nodes + 12 * static_cast<uint32_t>(next.size());
  const uint32_t name = directories + 8, image_list = name + 4;
  auto node_offset = [&](int node) { return node == END ? 0xFFFFFFFFu : nodes + 12 * node; };
  std::string bytes = card16(1) + card16(0) + card32(12) + card32(directories);
  bytes += card32(static_cast<uint32_t>(bucket_heads.size()));
  for (int head : bucket_heads) bytes += card32(node_offset(head));
  for (int after : next) bytes += card32(node_offset(after)) + card32(name) + card32(image_list);
  bytes += card32(1) + card32(name) + std::string("a\0\0\0", 4) + card32(image_count);
  for (uint32_t k = 0; k < image_count; k++) bytes += card16(0) + card16(flags) + card32(0);
  return bytes;
}

// The exit status of --validate on a theme whose cache is bytes.
int validate(const std::string& bytes) {
  TempTheme theme;
  theme.add("icon-theme.cache", bytes);
  RunResult run = run_tool({"--validate", theme.path()});
  EXPECT_EQ(run.err.rfind(run.status == 0 ? "" : PREFIX + "Not a valid icon cache: ", 0), 0u)
      << run.err;
  return run.status;
}

TEST(SharedStructureValidation, ChainsThatMeet) {
  struct {
    const char* shape;
    std::vector<int> heads, next;
    int status;
  } cases[] = {
      {"second bucket joins the first chain at its head", {0, 2}, {1, END, 0}, 0},
      {"second bucket joins the first chain at its tail", {0, 2}, {1, END, 1}, 0},
      {"second bucket starts inside the first chain", {0, 1}, {1, END}, 0},
      {"second bucket loops on its own", {0, 2}, {1, END, 3, 2}, 1},
      {"second bucket's node points at itself", {0, 2}, {1, END, 2}, 1},
      {"first bucket loops, the second would pass", {0, 2}, {1, 0, END}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate(cache_of(c.heads, c.next, 1)), c.status) << c.shape;
}

TEST(SharedStructureValidation, SharedImageListIsJudgedForEveryNode) {
  EXPECT_EQ(validate(cache_of({0, 1, 2}, {END, END, END}, 2)), 0);
  EXPECT_EQ(validate(cache_of({0, 1, 2}, {END, END, END}, 2, 16)), 1);
}

// Each file would take every bucket through the whole chain, or every node
// through the whole list, if shared records were checked again each time.
TEST(SharedStructureValidation, ManyWaysIntoOneLargeRecord) {
  std::vector<int> chain(10000);
  for (size_t n = 0; n < chain.size(); n++) chain[n] = n + 1 < chain.size() ? int(n + 1) : END;
  EXPECT_EQ(validate(cache_of(std::vector<int>(20000, 0), chain, 0)), 0);

  std::vector<int> heads(10000);
  for (size_t n = 0; n < heads.size(); n++) heads[n] = int(n);
  EXPECT_EQ(validate(cache_of(heads, std::vector<int>(heads.size(), END), 10000)), 0);
}

// One node whose image list holds entries image data blocks that all refer to
// one meta data block with names display names.
std::string shared_display_names(uint32_t entries, uint32_t names) {
  const uint32_t node = 20, name = 32, list = 36, image_data = list + 4 + 8 * entries;
  const uint32_t meta = image_data + 8, display_names = meta + 12;
  const uint32_t strings = display_names + 4 + 8 * names, directories = strings + 8;
  std::string bytes = card16(1) + card16(0) + card32(12) + card32(directories) + card32(1) +
                      card32(node) + card32(0xFFFFFFFF) + card32(name) + card32(list) +
                      std::string("a\0\0\0", 4) + card32(entries);
  for (uint32_t k = 0; k < entries; k++) bytes += card16(0) + card16(12) + card32(image_data);
  bytes += card32(0) + card32(meta) + card32(0) + card32(0) + card32(display_names) + card32(names);
  for (uint32_t k = 0; k < names; k++) bytes += card32(strings) + card32(strings + 4);
  return bytes + std::string("C\0\0\0n\0\0\0", 8) + card32(1) + card32(name);
}

TEST(SharedStructureValidation, ManyEntriesIntoOneDisplayNameList) {
  EXPECT_EQ(validate(shared_display_names(3, 2)), 0);
  EXPECT_EQ(validate(shared_display_names(20000, 20000)), 0);
}

}  // namespace
