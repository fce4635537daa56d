// The platform's directory listing and entry kinds on a real folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace qm::platform {
namespace {

TEST(ReadDirectory, ListsEveryEntryButDotsWithItsKind) {
  test::TempDir tmp;
  test::WriteFile(tmp / "file", "x");
  test::WriteFile(tmp / "dir/inner", "x");
  // The link points at dir, so its expected kind is kSymlink rather than kDirectory; neither the
  // listing nor LinkKind may follow it.
  ASSERT_EQ(symlink("dir", (tmp / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0644), 0);

  DirListing listing;
  // These are stale contents. If ReadDirectory appended to them instead of replacing them, the
  // extra entry would make seen larger than expected.
  listing.names = "left over";
  listing.entries.push_back({0, 4, EntryKind::kFile});
  ASSERT_EQ(ReadDirectory(tmp.path(), &listing), std::nullopt);
  std::map<std::string, EntryKind> seen;
  for (const auto& entry : listing.entries) seen[std::string(listing.Name(entry))] = entry.kind;
  const std::map<std::string, EntryKind> expected = {
      {"dir", EntryKind::kDirectory}, {"file", EntryKind::kFile}, {"link", EntryKind::kSymlink}, {"pipe", EntryKind::kOther}};
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [name, kind] : expected) {
    ASSERT_TRUE(seen.count(name)) << name;
    // Some file systems leave the kind to a later LinkKind call.
    if (seen[name] != EntryKind::kUnknown) {
      EXPECT_EQ(seen[name], kind) << name;
    }
    // LinkKind is checked for every name, which also covers entries the listing reported as
    // kUnknown.
    const Expected<EntryKind> linked = LinkKind(tmp / name);
    ASSERT_TRUE(linked) << linked.error().text;
    EXPECT_EQ(*linked, kind) << name;
  }
}

TEST(ReadDirectory, ErrorsNameTheOperationAndPath) {
  test::TempDir tmp;
  test::WriteFile(tmp / "file", "x");
  DirListing listing;
  // value_or(Error{}) turns an unexpected success into an empty text, so the comparison fails
  // instead of dereferencing an empty optional.
  EXPECT_EQ(ReadDirectory(tmp / "missing", &listing).value_or(Error{}).text,
            "open " + (tmp / "missing") + ": No such file or directory");
  EXPECT_EQ(ReadDirectory(tmp / "file", &listing).value_or(Error{}).text, "open " + (tmp / "file") + ": Not a directory");
  const Expected<EntryKind> missing = LinkKind(tmp / "missing");
  ASSERT_FALSE(missing);
  // LinkKind failures are reported under lstat, while ReadDirectory failures are reported under
  // open.
  EXPECT_EQ(missing.error().text, "lstat " + (tmp / "missing") + ": No such file or directory");
}

}  // namespace
}  // namespace qm::platform
