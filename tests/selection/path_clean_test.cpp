/*
 * Tests CleanPath, which rewrites a path by text alone, using the given separator. Each table row
 * gives an input, a separator and the expected result, and the generated test takes its name from
 * the row. Rows using '/' cover repeated separators, '.' and '..' elements, roots and the empty
 * path. Rows using '\\' add turning slashes into backslashes and treat drives, shares and
 * long-path prefixes as roots that '..' cannot climb above.
 */
#include "selection/path_clean.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qm::selection {
namespace {

// The separator chooses the rules: with '/', a backslash is an ordinary name character; with '\\',
// both slashes separate elements in the input.
struct CleanCase {
  const char* name;
  std::string in;
  char separator;
  std::string out;
  friend void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }
};

class CleanCases : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanCases, Cleans) { EXPECT_EQ(CleanPath(GetParam().in, GetParam().separator), GetParam().out); }

// For example, in "a/../../b" the first ".." cancels "a", and the second has nothing left to
// cancel in a relative path, so it stays and gives "../b". At a root, such a ".." is dropped
// instead, as "/../a" shows. An empty result becomes "." and a share on its own gains a trailing
// backslash as its root.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanCases,
    ::testing::Values(
        CleanCase{"already_clean", "a/b/c", '/', "a/b/c"},
        CleanCase{"empty_becomes_dot", "", '/', "."},
        CleanCase{"root", "/", '/', "/"},
        CleanCase{"doubled_separators", "a//b///c", '/', "a/b/c"},
        CleanCase{"trailing_separator", "a/b/", '/', "a/b"},
        CleanCase{"leading_doubled_root", "//a", '/', "/a"},
        CleanCase{"dots_removed", "./a/./b/.", '/', "a/b"},
        CleanCase{"only_dots", "./.", '/', "."},
        CleanCase{"dot_dot_cancels", "a/b/../c", '/', "a/c"},
        CleanCase{"dot_dot_cancels_everything", "a/..", '/', "."},
        CleanCase{"leading_dot_dots_kept", "../../a", '/', "../../a"},
        CleanCase{"dot_dots_beyond_relative_start", "a/../../b", '/', "../b"},
        CleanCase{"dot_dot_after_leading_dot_dots", "../a/..", '/', ".."},
        CleanCase{"dot_dot_at_root_dropped", "/../a", '/', "/a"},
        CleanCase{"dot_dot_to_root", "/a/..", '/', "/"},
        CleanCase{"names_starting_with_dots", ".a/..b/...", '/', ".a/..b/..."},
        CleanCase{"backslash_is_a_name_char_on_posix", "a\\b/./c", '/', "a\\b/c"},
        CleanCase{"windows_slashes_turned", "a/b\\c", '\\', "a\\b\\c"},
        CleanCase{"windows_drive_kept", "c:/x//y/", '\\', "c:\\x\\y"},
        CleanCase{"windows_drive_relative", "D:a\\..\\b", '\\', "D:b"},
        CleanCase{"windows_drive_alone", "C:", '\\', "C:."},
        CleanCase{"windows_dot_dot_at_drive_root", "C:\\..\\x", '\\', "C:\\x"},
        CleanCase{"windows_share_keeps_both_backslashes", "\\\\server\\share\\dir\\", '\\', "\\\\server\\share\\dir"},
        CleanCase{"windows_share_in_slashes", "//server/share/a/../b", '\\', "\\\\server\\share\\b"},
        CleanCase{"windows_dot_dot_at_share_root", "\\\\server\\share\\..\\x", '\\', "\\\\server\\share\\x"},
        CleanCase{"windows_share_alone_is_its_root", "\\\\server\\share", '\\', "\\\\server\\share\\"},
        CleanCase{"windows_long_drive_path", "\\\\?\\C:\\a\\.\\b", '\\', "\\\\?\\C:\\a\\b"},
        CleanCase{"windows_long_share_path", "\\\\?\\UNC\\srv\\sh\\d\\..\\e", '\\', "\\\\?\\UNC\\srv\\sh\\e"},
        CleanCase{"posix_leading_double_slash", "//server/share", '/', "/server/share"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::selection
