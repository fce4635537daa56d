// The filter in front of the exact path sets: it may let a stranger through,
// never turn a wanted path away.
#include "datafile/path_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::datafile::internal {
namespace {

std::string PathOfLength(std::size_t length, int variant) {
  std::string path = "/d/" + std::to_string(variant) + "/";
  path.resize(length, 'x');  // also cuts below the prefix, down to ""
  return path;
}

TEST(PathFilter, KnowsEveryAddedPathAndRejectsMostOthers) {
  std::vector<std::string> added;
  for (std::size_t length = 0; length <= 40; ++length) {
    for (int variant = 0; variant < 25; ++variant) added.push_back(PathOfLength(length, variant));
  }
  PathFilter filter(added.size());
  for (const std::string& path : added) filter.Add(path);

  for (const std::string& path : added) EXPECT_TRUE(filter.MayContain(path)) << '"' << path << '"';
  int passed = 0;
  const int kStrangers = 10000;
  for (int i = 0; i < kStrangers; ++i) passed += filter.MayContain("/data/files/dir/file" + std::to_string(i) + ".bin");
  EXPECT_LT(passed, kStrangers / 10) << "the filter lets too many strangers through to be worth its cost";
}

}  // namespace
}  // namespace qm::datafile::internal
