/*
 * Table tests for UpperCaseDrivePart, which upper-cases the text before the first colon and keeps
 * at most one piece after it. A further check shows that FormatWindowsPath returns every path
 * unchanged when not running on Windows.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/platform.h"

namespace qm::platform {
namespace {

struct DriveCase {
  const char* name;
  std::string in;
  std::string out;
  friend void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }
};

class DriveCases : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DriveCases, UpperCasesThePartBeforeTheFirstColon) {
  EXPECT_EQ(UpperCaseDrivePart(GetParam().in), GetParam().out);
}

// With two colons only the first two pieces survive, so abc:def:ghi becomes ABC:def. A leading
// colon leaves an empty first piece untouched, and the é cases show that upper-casing reaches
// non-ASCII letters and whole words, not just drive letters.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveCases,
    ::testing::Values(DriveCase{"drive_letter", "d:\\data\\a.txt", "D:\\data\\a.txt"},
                      DriveCase{"already_upper", "C:\\x", "C:\\x"},
                      DriveCase{"after_second_colon_dropped", "abc:def:ghi", "ABC:def"},
                      DriveCase{"trailing_second_colon_dropped", "a:b:", "A:b"},
                      DriveCase{"empty", "", ""},
                      DriveCase{"no_colon", "data\\a.txt", "data\\a.txt"},
                      DriveCase{"colon_first", ":x", ":x"},
                      DriveCase{"drive_alone", "c:", "C:"},
                      DriveCase{"non_ascii_first_piece", "\xC3\xA9:x", "\xC3\x89:x"},
                      DriveCase{"whole_first_piece", "ab\xC3\xA9 c:x", "AB\xC3\x89 C:x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatWindowsPath, UnchangedOffWindows) {
  ASSERT_FALSE(IsWindows());
  for (const std::string path : {"d:\\data\\a.txt", "abc:def:ghi", "", "rel/a.txt"}) {
    EXPECT_EQ(FormatWindowsPath(path), path);
  }
}

}  // namespace
}  // namespace qm::platform
