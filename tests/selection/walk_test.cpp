// The directory walk over real trees. Every test runs inside its own
// temporary folder and names its root relative to it, so that the expected
// paths can be written out literally.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "selection/capture.h"
#include "selection/selection.h"
#include "support/test_support.h"

namespace qm::selection {
namespace {

using Paths = std::vector<std::string>;

// tmp_ is built with the fixture, before SetUp runs, so the folder exists when SetUp changes into
// it.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  }
  // The working directory belongs to the whole process, so leaving it inside tmp_ would carry over
  // into later tests.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }

  // kTree's subfolders are never made with Dir, so these writes rely on WriteFile creating missing
  // parent folders.
  static void Files(const Paths& paths) {
    for (const auto& p : paths) test::WriteFile(p, "x");
  }
  static void Dir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
  // The arguments follow symlink's order: the link at path points to target, which is resolved
  // relative to the link's folder and need not exist.
  static void Link(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  }

  // GetFileList with its standard error appended to `err`.
  static Paths Walk(const std::string& root, const std::vector<std::string>& expressions, std::string* err) {
    // GetFileList reports errors on descriptor 2. Capturing it keeps them out of the test output
    // and lets each test compare them.
    test::FdCapture capture(2);
    Paths out = GetFileList(root, expressions);
    *err += capture.Finish();
    return out;
  }

  test::TempDir tmp_;
  std::string old_cwd_;
};

// A tree whose names test the byte-wise order: upper case before "_" before
// lower case, "a" before "a.txt" before "ab.txt", UTF-8 after ASCII, and a
// directory's contents before its parent's next entry.
const Paths kTree = {"t/b.txt",   "t/B.txt",     "t/a/z.txt",    "t/a/A.txt", "t/a/sub/m.txt", "t/_u.txt",
                     "t/Z/y.txt", "t/\xC3\xA9.txt", "t/ab.txt", "t/a.txt",   "t/d.txt/readme"};
// Entries are ordered by name within each folder. "B" (0x42) and "Z" (0x5A) come before "_"
// (0x5F), which comes before lower case. The folder "a" is a prefix of "a.txt", so its files come
// before t/a.txt, even though '.' (0x2E) sorts below '/' (0x2F) in the full paths. The empty
// folder adds nothing.
const Paths kTreeInOrder = {"t/B.txt",   "t/Z/y.txt", "t/_u.txt", "t/a/A.txt",      "t/a/sub/m.txt", "t/a/z.txt",
                            "t/a.txt",   "t/ab.txt",  "t/b.txt",  "t/d.txt/readme", "t/\xC3\xA9.txt"};

// stderr_text is compared after PlainLogText strips the date and time, because those change from
// run to run.
struct ExpressionCase {
  const char* name;
  std::vector<std::string> expressions;
  Paths expected;
  std::string stderr_text;  // "" when nothing may be written
  friend void PrintTo(const ExpressionCase& c, std::ostream* os) { *os << c.name; }
};

class ExpressionCases : public WalkTest, public ::testing::WithParamInterface<ExpressionCase> {};

TEST_P(ExpressionCases, SelectsInWalkOrder) {
  Files(kTree);
  Dir("t/empty");
  std::string err;
  EXPECT_EQ(Walk("t", GetParam().expressions, &err), GetParam().expected);
  if (GetParam().stderr_text.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(test::PlainLogText(err), GetParam().stderr_text);
  }
}

// An empty expression matches every path, while an empty list matches none. "txt" selects
// t/d.txt/readme because the whole path is searched, folders included. "(" after "" is never
// reached, since the first expression already selects every file. After "/B" and "/Z/", the third
// file t/_u.txt matches neither, so "(" is tried; that ends the walk with the two earlier files
// and one log line.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionCases,
    ::testing::Values(
        ExpressionCase{"empty_expression_selects_every_file", {""}, kTreeInOrder, ""},
        ExpressionCase{"trailing_semicolon_selects_every_file", SplitExpressions("zzz;"), kTreeInOrder, ""},
        ExpressionCase{"no_expression_selects_nothing", {}, {}, ""},
        ExpressionCase{"directory_name_in_path_matches", {"txt"}, kTreeInOrder, ""},
        ExpressionCase{"anchored_suffix",
                       {R"(\.txt$)"},
                       {"t/B.txt", "t/Z/y.txt", "t/_u.txt", "t/a/A.txt", "t/a/sub/m.txt", "t/a/z.txt", "t/a.txt",
                        "t/ab.txt", "t/b.txt", "t/\xC3\xA9.txt"},
                       ""},
        ExpressionCase{"case_sensitive_by_default", {"/b"}, {"t/b.txt"}, ""},
        ExpressionCase{"inline_case_folding", {"(?i)/b"}, {"t/B.txt", "t/b.txt"}, ""},
        ExpressionCase{"whole_path_searched", {"sub/"}, {"t/a/sub/m.txt"}, ""},
        ExpressionCase{"anchor_at_start_of_path", {"^t/a/"}, {"t/a/A.txt", "t/a/sub/m.txt", "t/a/z.txt"}, ""},
        ExpressionCase{"several_expressions_select_once_in_walk_order",
                       {"y", "/a", "b"},
                       {"t/Z/y.txt", "t/a/A.txt", "t/a/sub/m.txt", "t/a/z.txt", "t/a.txt", "t/ab.txt", "t/b.txt"},
                       ""},
        ExpressionCase{"non_ascii_expression", {"\xC3\xA9"}, {"t/\xC3\xA9.txt"}, ""},
        ExpressionCase{"nothing_matches", {"nomatch"}, {}, ""},
        ExpressionCase{"invalid_expression_never_reached", {"", "("}, kTreeInOrder, ""},
        ExpressionCase{"invalid_expression_reached_keeps_earlier_files",
                       {"/B", "/Z/", "("},
                       {"t/B.txt", "t/Z/y.txt"},
                       "匹配符有误,无法匹配到文件"},
        ExpressionCase{"invalid_expression_first", {"[a-"}, {}, "匹配符有误,无法匹配到文件"}),
    [](const auto& info) { return std::string(info.param.name); });

// Expressions are only tried against files, so a bad expression in a tree of folders alone is
// never reported.
TEST_F(WalkTest, InvalidExpressionUnnoticedInATreeWithoutFiles) {
  Dir("t");
  Dir("t/only_dirs");
  std::string err;
  EXPECT_EQ(Walk("t", {"("}, &err), Paths{});
  EXPECT_EQ(err, "");
}

struct RootCase {
  const char* name;
  std::string root;
  Paths expected;
  friend void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }
};

class RootCases : public WalkTest, public ::testing::WithParamInterface<RootCase> {};

// A directory root is cleaned before its entries are joined onto it, but a root that is a file
// comes back exactly as given.
TEST_P(RootCases, PathsUnderTheRootAreCleaned) {
  Files({"t/f", "t/s/g"});
  std::string err;
  EXPECT_EQ(Walk(GetParam().root, {""}, &err), GetParam().expected);
  EXPECT_EQ(err, "");
}

// For example, "t/s/.." cleans to "t" and yields both files, while ".//t/./s/" cleans to "t/s" and
// yields only t/s/g.
INSTANTIATE_TEST_SUITE_P(
    Table, RootCases,
    ::testing::Values(RootCase{"plain", "t", {"t/f", "t/s/g"}},
                      RootCase{"dot_slash", "./t", {"t/f", "t/s/g"}},
                      RootCase{"trailing_separators", "t//", {"t/f", "t/s/g"}},
                      RootCase{"doubled_separators_and_dots", ".//t/./s/", {"t/s/g"}},
                      RootCase{"dot_dot_cancels", "t/s/..", {"t/f", "t/s/g"}},
                      RootCase{"current_folder", "t/s/../s/.", {"t/s/g"}},
                      RootCase{"file_root_kept_as_given", ".//t/./f", {".//t/./f"}},
                      RootCase{"file_root_dot_dots_kept", "t/s/../f", {"t/s/../f"}}),
    [](const auto& info) { return std::string(info.param.name); });

// From inside t/s, "../../t" keeps its leading "..". The root "." gives bare names such as "g",
// with no "./" in front.
TEST_F(WalkTest, RootsAboveOrAtTheCurrentFolder) {
  Files({"t/f", "t/s/g"});
  ASSERT_EQ(chdir("t/s"), 0);
  std::string err;
  EXPECT_EQ(Walk("../../t", {""}, &err), (Paths{"../../t/f", "../../t/s/g"}));
  EXPECT_EQ(Walk("./../s/", {""}, &err), (Paths{"../s/g"}));
  EXPECT_EQ(Walk(".", {""}, &err), (Paths{"g"}));
  EXPECT_EQ(err, "");
}

// tmp_.path() is absolute here, so prefixing "/" doubles the leading slash; cleaning reduces it to
// one and also removes the doubled and trailing separators.
TEST_F(WalkTest, AbsoluteRootIsCleaned) {
  Files({"t/f"});
  std::string err;
  EXPECT_EQ(Walk("/" + tmp_.path() + "//t/", {""}, &err), Paths{tmp_.path() + "/t/f"});
  EXPECT_EQ(err, "");
}

// A file root is checked against the expressions like any other file, and any one that matches
// selects it.
TEST_F(WalkTest, FileRootSelectedOnlyWhenItMatches) {
  Files({"t/f.log"});
  std::string err;
  EXPECT_EQ(Walk("t/f.log", {"txt", R"(\.log$)"}, &err), Paths{"t/f.log"});
  EXPECT_EQ(Walk("t/f.log", {"txt"}, &err), Paths{});
  EXPECT_EQ(err, "");
}

// Links, including the dangling one, and the fifo are each listed as entries. dir_link is not
// entered, so x appears only under t/real.
TEST_F(WalkTest, LinksAreSelectedLikeFilesAndNeverFollowed) {
  Files({"t/real/x"});
  Link("real", "t/dir_link");
  Link("real/x", "t/file_link");
  Link("nowhere", "t/dangling");
  ASSERT_EQ(mkfifo("t/pipe", 0644), 0);
  std::string err;
  EXPECT_EQ(Walk("t", {""}, &err), (Paths{"t/dangling", "t/dir_link", "t/file_link", "t/pipe", "t/real/x"}));
  EXPECT_EQ(err, "");
  // A root that is a link to a directory is one entry too.
  EXPECT_EQ(Walk("t/dir_link", {""}, &err), Paths{"t/dir_link"});
  EXPECT_EQ(err, "");
}

TEST_F(WalkTest, MissingRootIsReportedAndGivesNothing) {
  std::string err;
  EXPECT_EQ(Walk("no/such", {""}, &err), Paths{});
  // The root is examined with lstat, and a failure is logged with the system's message.
  EXPECT_EQ(test::PlainLogText(err), "lstat no/such: No such file or directory");
}

// A directory that cannot be opened stops the walk after the files before
// it. The test runs as root, which no permission keeps out, so the
// directory is put beyond the longest path the system accepts.
TEST_F(WalkTest, DirectoryThatCannotBeListedStopsTheWalk) {
  Files({"t/a", "t/b/0", "t/c"});
  // Each level adds 201 bytes ("/" plus 200 'd's), so the loop ends once the relative path reaches
  // PATH_MAX, which open then refuses.
  const std::string name(200, 'd');
  // Descending with mkdirat and openat from a held descriptor keeps every name passed short, so
  // building the tree never hits the limit it is meant to exceed.
  int dir = open("t/b", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  std::string deep = "t/b";
  while (deep.size() < PATH_MAX) {
    ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
    const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    ASSERT_GE(dir = next, 0);
    deep += "/" + name;
  }
  close(dir);

  std::string err;
  // t/a and t/b/0 come before the deep directory because '0' sorts before 'd'; t/c comes after it
  // and is never reached.
  EXPECT_EQ(Walk("t", {""}, &err), (Paths{"t/a", "t/b/0"}));
  const std::string text = test::PlainLogText(err);
  // rfind at position 0 checks that the message begins with the path of the directory that is too
  // deep.
  EXPECT_EQ(text.rfind("open t/b/" + name + "/", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(": File name too long")) << text;
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

// Empty pieces are kept at both ends and between semicolons, so "a;" gives "a" and "". That empty
// piece then matches every file, as the walk table's trailing_semicolon row shows.
TEST_P(SplitCases, SplitsAtEverySemicolonTrimmingNothing) {
  EXPECT_EQ(SplitExpressions(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitCases,
                         ::testing::Values(SplitCase{"empty", "", {""}},
                                           SplitCase{"one", R"(\.txt$)", {R"(\.txt$)"}},
                                           SplitCase{"two", "a;b", {"a", "b"}},
                                           SplitCase{"trailing", "a;", {"a", ""}},
                                           SplitCase{"adjacent", "a;;b", {"a", "", "b"}},
                                           SplitCase{"only_semicolon", ";", {"", ""}},
                                           SplitCase{"blanks_kept", " a ; b", {" a ", " b"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::selection
