// Reading list files from real files.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "selection/capture.h"
#include "selection/selection.h"
#include "support/test_support.h"

namespace qm::selection {
namespace {

using Paths = std::vector<std::string>;

// One table row gives the list file's bytes, the paths GetListFile must return, and whether an
// error line must be logged.
struct ListCase {
  const char* name;
  std::string content;
  Paths expected;
  bool cut_short = false;  // the list ends early, which must be logged
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class ListCases : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListCases, ReadsOnePathPerNonEmptyLine) {
  test::TempDir tmp;
  const std::string list = tmp / "list.txt";
  test::WriteFile(list, GetParam().content);
  // GetListFile logs to standard output, so the output is captured around the call and checked
  // after Finish restores it.
  test::FdCapture out(1);
  const auto paths = GetListFile(list);
  const std::string log = out.Finish();
  if (GetParam().cut_short) {
    EXPECT_TRUE(log.starts_with("time=\"")) << log;
    // The log line begins with a quoted time that changes from run to run, so only its start and
    // the fixed level and message that follow are compared.
    EXPECT_TRUE(log.ends_with("\" level=error msg=\"" + list + ",读取文件失败:行超过65535字节\"\n")) << log;
  } else {
    EXPECT_EQ(log, "");
  }
  // Even when a line is too long, a value is still returned, holding the paths before that line;
  // the problem is only logged.
  ASSERT_TRUE(paths.has_value()) << paths.error().text;
  EXPECT_EQ(*paths, GetParam().expected);
}

// A line of 65535 bytes is kept. One more byte ends reading, and so does a carriage return before
// the line feed, because it counts toward the length.
const std::string kLongest(65535, 'x');

// The lambda names each generated test after its row's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, ListCases,
    ::testing::Values(
        ListCase{"lf", "a\nb\n", {"a", "b"}},
        ListCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
        ListCase{"last_line_without_line_end", "a\nb", {"a", "b"}},
        ListCase{"empty_lines_skipped_blank_lines_kept", "a\n\n  \r\n\r\nb\n", {"a", "  ", "b"}},
        ListCase{"nothing_trimmed", " a \t\n", {" a \t"}},
        ListCase{"only_one_cr_dropped", "a\r\r\n", {"a\r"}},
        ListCase{"duplicates_and_order_kept", "b\na\nb\n", {"b", "a", "b"}},
        ListCase{"byte_order_mark_stays_in_first_path", "\xEF\xBB\xBF" "a\nb\n", {"\xEF\xBB\xBF" "a", "b"}},
        ListCase{"drive_letters_untouched_here", "d:\\data\\a.txt\n", {"d:\\data\\a.txt"}},
        ListCase{"empty_file", "", {}},
        ListCase{"longest_line_kept", kLongest + "\nb", {kLongest, "b"}},
        ListCase{"over_long_line_ends_reading", "a\n" + kLongest + "x\nb\n", {"a"}, true},
        ListCase{"carriage_return_counts_toward_the_limit", "a\n" + kLongest + "\r\nb\n", {"a"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetListFile, MissingFileIsLoggedAndReturned) {
  test::TempDir tmp;
  const std::string list = tmp / "missing.txt";
  // The same system text appears both in the returned error and after the logged message.
  const std::string error = "open " + list + ": No such file or directory";
  test::FdCapture out(1);
  const auto paths = GetListFile(list);
  const std::string log = out.Finish();
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error().text, error);
  EXPECT_TRUE(log.starts_with("time=\"")) << log;
  EXPECT_TRUE(log.ends_with("\" level=error msg=\"" + list + ",打开文件失败:" + error + "\"\n")) << log;
}

// Opening a directory succeeds here and the first read fails: that ends the
// list, with the paths read so far and a log line that says so.
TEST(GetListFile, ReadErrorEndsTheListWithALogLine) {
  test::TempDir tmp;
  test::FdCapture out(1);
  // The temporary directory itself is passed as the list file.
  const auto paths = GetListFile(tmp.path());
  const std::string log = out.Finish();
  EXPECT_TRUE(log.ends_with("\" level=error msg=\"" + tmp.path() + ",读取文件失败:Is a directory\"\n")) << log;
  ASSERT_TRUE(paths.has_value()) << paths.error().text;
  EXPECT_EQ(*paths, Paths{});
}

}  // namespace
}  // namespace qm::selection
