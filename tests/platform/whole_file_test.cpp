// A file read whole: its exact bytes at any size, and the failing step named.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace qm::platform {
namespace {

TEST(ReadWholeFile, GivesEveryByteAtAnySize) {
  test::TempDir tmp;
  std::string large(3 * 64 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"one line", "a\tb\r\n"}, {"several blocks", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(tmp / c.name, c.content);
    const Expected<std::string> read = ReadWholeFile(tmp / c.name);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, c.content);
  }
}

TEST(ReadWholeFile, NamesTheStepThatFailed) {
  test::TempDir tmp;
  const std::string missing = tmp / "missing";
  const Expected<std::string> gone = ReadWholeFile(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text.rfind("open " + missing + ": ", 0), 0u) << gone.error().text;
  // A folder opens on POSIX, and fails on its first read.
  const Expected<std::string> folder = ReadWholeFile(tmp.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().text.find(" " + tmp.path() + ": "), std::string::npos) << folder.error().text;
}

}  // namespace
}  // namespace qm::platform
