// GetDataFromFile: the table and the report of paths without a record.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/line_reader.h"
#include "datafile/data_file.h"
#include "datafile/datafile_test_util.h"
#include "support/test_support.h"

namespace qm::datafile {
namespace {

using test::Record;

// One table row holds the data file's bytes, the paths asked for, the expected path-to-signature
// table and the expected UnsignedText output, which is "" when every path has a record.
struct LookupCase {
  const char* name;
  std::string content;
  std::vector<std::string> paths;
  RecordTable table;
  std::string printed;
};

class LookupCases : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupCases, FindsTheRecords) {
  const LookupCase& c = GetParam();
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(path, c.content);

  const Expected<Lookup> result = GetDataFromFile(path, c.paths);

  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->records, c.table);
  EXPECT_EQ(UnsignedText(result->unsigned_paths), c.printed);
  // The file is read back to prove the lookup leaves its bytes unchanged.
  EXPECT_EQ(qm::test::ReadFile(path), c.content) << "a lookup changes nothing";
}

// This is one byte over the reader's limit, so reading stops at it.
const std::string kTooLong(LineReader::kMaxLine + 1, 'x');
// The longest line the reader takes: 65,535 bytes before its LF.
const std::string kLongSignature(LineReader::kMaxLine - Record("b", "").size(), 'L');
// Record("b", "") is 23 bytes, so a signature of kMaxLine - 23 'L's makes this line exactly
// kMaxLine bytes long.
const std::string kLongest = Record("b", kLongSignature);

// Unsigned paths print as a header line carrying their count, then one path per line; a repeated
// path is counted once, and paths compare byte for byte, so case differs. A blank line gives the
// empty path a record, and a line of fewer than three fields matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, LookupCases,
    ::testing::Values(
        LookupCase{"found_and_missing", Record("a", "sa") + "\n" + Record("b", "sb") + "\n", {"b", "x"},
                   {{"b", "sb"}}, "未签名文件1个:\nx\n"},
        LookupCase{"two_missing_paths", Record("a", "sa") + "\n", {"x", "y"}, {}, "未签名文件2个:\nx\ny\n"},
        LookupCase{"path_named_twice_counts_once", "", {"x", "x"}, {}, "未签名文件1个:\nx\n"},
        LookupCase{"first_record_of_a_path_wins", Record("a", "first") + "\n" + Record("a", "second") + "\n", {"a"},
                   {{"a", "first"}}, ""},
        LookupCase{"crlf_dropped_from_signature", Record("a", "sa") + "\r\n", {"a"}, {{"a", "sa"}}, ""},
        LookupCase{"extra_fields_ignored", Record("a", "sa") + "more\tfields\n", {"a"}, {{"a", "sa"}}, ""},
        LookupCase{"last_line_without_lf", Record("a", "sa"), {"a"}, {{"a", "sa"}}, ""},
        LookupCase{"blank_line_is_the_empty_path", Record("a", "sa") + "\n\n", {""}, {{"", ""}}, ""},
        LookupCase{"empty_path_without_blank_line", Record("a", "sa") + "\n", {""}, {}, "未签名文件1个:\n\n"},
        LookupCase{"short_line_matches_nothing", "t\ta\n", {"a"}, {}, "未签名文件1个:\na\n"},
        LookupCase{"paths_compare_as_bytes", Record("C:/a", "s") + "\n", {"c:/a"}, {}, "未签名文件1个:\nc:/a\n"},
        LookupCase{"longest_line_read", kLongest + "\n" + Record("a", "sa") + "\n", {"a", "b"},
                   {{"a", "sa"}, {"b", kLongSignature}}, ""},
        // Reading ends at a line over the limit; the lines before it count.
        LookupCase{"too_long_line_ends_reading", Record("a", "sa") + "\n" + kTooLong + "\n" + Record("b", "sb") + "\n",
                   {"a", "b"}, {{"a", "sa"}}, "未签名文件1个:\nb\n"},
        LookupCase{"no_paths_asked", Record("a", "sa") + "\n", {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing data file yields an error value rather than a stop; that error is also logged, nothing
// is printed, and no file is created.
TEST(Lookup, MissingFileIsLoggedAndReturned) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  test::LogCapture log;

  // The optional lets the result be built inside the capture lambda and inspected after it.
  std::optional<Expected<Lookup>> result;
  const std::string out = test::CaptureStdout([&] { result.emplace(GetDataFromFile(path, {"a"})); });

  ASSERT_FALSE(result->has_value());
  const std::string error = "open " + path + ": No such file or directory";
  EXPECT_EQ(result->error().text, error);
  EXPECT_EQ(out, "") << "the data file code prints nothing itself";
  // The log entry joins the Chinese header directly to the same error text that the result
  // carries.
  EXPECT_NE(log.text().find(test::ErrorEntry("打开data文件失败" + error)), std::string::npos) << log.text();
  EXPECT_FALSE(std::filesystem::exists(path)) << "a lookup never creates the file";
}

}  // namespace
}  // namespace qm::datafile
