// WriteToFile: the data file before and after a merge, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"
#include "base/line_reader.h"
#include "datafile/data_file.h"
#include "datafile/datafile_test_util.h"
#include "support/test_support.h"

namespace qm::datafile {
namespace {

using test::Record;

// A2 and B2 share a path with A and B but carry a different signature, so merging them exercises
// replacement.
const std::string A = Record("C:/a.txt", "sigA");
const std::string A2 = Record("C:/a.txt", "sigA2");
const std::string B = Record("C:/b.txt", "sigB");
const std::string B2 = Record("C:/b.txt", "sigB2");
const std::string C = Record("C:/c.txt", "sigC");
const std::string D = Record("C:/d.txt", "sigD");
// A record of the longest line the reader takes: 65,535 bytes before its LF.
const std::string kLongest = Record("C:/long.txt", std::string(LineReader::kMaxLine - Record("C:/long.txt", "").size(), 'L'));

// The records entries are raw lines run through test::Records, so "" entries are dropped and an
// all-"" list reaches WriteToFile as an empty vector.
struct MergeCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  std::vector<std::string> records;
  std::string after;
};

class MergeCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCases, RewritesTheFile) {
  const MergeCase& c = GetParam();
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  if (c.before) qm::test::WriteFile(path, *c.before);

  const std::string out = test::CaptureStdout([&] { WriteToFile(path, test::Records(c.records)); });

  EXPECT_EQ(qm::test::ReadFile(path), c.after);
  EXPECT_EQ(out, "") << "a merge prints nothing";
  // A merge must leave no file named with ".tmp-" behind in the folder.
  for (const std::string& name : test::FilesIn(dir.path())) {
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "temporary file left: " << name;
  }
}

// An empty record vector leaves an existing file byte for byte, CR and blank lines included, but
// creates an empty file when none exists. Any real merge rewrites the file with LF endings and
// without blank lines. A replacement with nothing to append leaves a trailing empty line, which
// the next merge removes.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeCases,
    ::testing::Values(
        MergeCase{"two_records_into_missing_file", std::nullopt, {A, B}, A + "\n" + B + "\n"},
        MergeCase{"into_empty_file", "", {A}, A + "\n"},
        MergeCase{"appends_new_path", A + "\n", {B}, A + "\n" + B + "\n"},
        // Replaced in place, the others keep their order; no new path is left,
        // so the file ends in an empty line.
        MergeCase{"replaces_in_place", A + "\n" + B + "\n" + C + "\n", {B2}, A + "\n" + B2 + "\n" + C + "\n\n"},
        MergeCase{"next_merge_drops_the_empty_line", A + "\n" + B2 + "\n\n", {D}, A + "\n" + B2 + "\n" + D + "\n"},
        MergeCase{"replaces_and_appends", A + "\n" + B + "\n", {D, B2}, A + "\n" + B2 + "\n" + D + "\n"},
        MergeCase{"only_first_of_two_lines_replaced", A + "\n" + B + "\n" + A + "\n", {A2},
                  A2 + "\n" + B + "\n" + A + "\n\n"},
        MergeCase{"later_entry_of_list_wins", "", {A, B, A2}, A2 + "\n" + B + "\n"},
        MergeCase{"empty_tail_of_list_passed_over", std::nullopt, {A, "", ""}, A + "\n"},
        MergeCase{"crlf_lines_lose_their_cr", A + "\r\n" + B + "\r\n", {C}, A + "\n" + B + "\n" + C + "\n"},
        MergeCase{"blank_lines_dropped", "\n" + A + "\n\n\r\n" + B + "\n", {C}, A + "\n" + B + "\n" + C + "\n"},
        MergeCase{"last_line_without_lf", A + "\n" + B, {C}, A + "\n" + B + "\n" + C + "\n"},
        // Lines of fewer than three fields are no records: carried, never replaced.
        MergeCase{"short_lines_carried_unchanged", "junk\nx\tC:/a.txt\n", {A},
                  "junk\nx\tC:/a.txt\n" + A + "\n"},
        MergeCase{"extra_fields_ignored_for_the_path", A + "\textra\n", {A2}, A2 + "\n\n"},
        MergeCase{"paths_compare_as_bytes", Record("c:/a.txt", "x") + "\n", {A},
                  Record("c:/a.txt", "x") + "\n" + A + "\n"},
        MergeCase{"longest_line_read", kLongest + "\n", {A}, kLongest + "\n" + A + "\n"},
        MergeCase{"all_empty_list_creates_empty_file", std::nullopt, {"", ""}, ""},
        MergeCase{"all_empty_list_leaves_file_byte_for_byte", "\r\n" + A + "\r\n\nB", {""}, "\r\n" + A + "\r\n\nB"},
        MergeCase{"empty_list_leaves_file_byte_for_byte", A + "\n\n", {}, A + "\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches the Stop of a merge and returns its message ("" when none).
std::string StopMessage(const std::string& path, const std::vector<std::string>& records) {
  // WriteToFile reports failure by throwing Stop, whose text is only the short Chinese header; the
  // detail goes to the log.
  try {
    WriteToFile(path, test::Records(records));
  } catch (const Stop& stop) {
    return stop.what();
  }
  return "";
}

// Checked before a batch signs anything: it stops where the merge after the
// batch could not open or replace the file, naming the data file, and
// otherwise leaves the folder exactly as it was.
TEST(CheckWritable, StopsOnlyWhereTheMergeWouldFailAndCreatesNothing) {
  // Each case sets up the folder, names the data file relative to it, and gives the system error
  // text expected, or "" for a pass.
  struct Case {
    const char* name;
    const char* data;                      // the data file, in the test's folder
    std::function<void(const std::string& dir)> setup;
    const char* error;                     // the system's text; "" when the check passes
  };
  const std::vector<Case> cases = {
      {"missing_file", "data.txt", [](const std::string&) {}, ""},
      {"existing_file_and_lock", "data.txt",
       [](const std::string& dir) {
         qm::test::WriteFile(dir + "/data.txt", A + "\n");
         qm::test::WriteFile(dir + "/data.txt.lock", "");
       },
       ""},
      {"missing_folder", "nowhere/data.txt", [](const std::string&) {}, "No such file or directory"},
      {"folder_in_its_place", "data.txt",
       [](const std::string& dir) { std::filesystem::create_directory(dir + "/data.txt"); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qm::test::TempDir dir;
    c.setup(dir.path());
    const std::vector<std::string> before = test::FilesIn(dir.path());
    const std::string path = dir / c.data;
    // A fresh capture per case keeps one case's log lines out of the next case's checks.
    test::LogCapture log;
    std::string stop;
    try {
      CheckWritable(path);
    } catch (const Stop& s) {
      stop = s.what();
    }
    if (std::string(c.error).empty()) {
      EXPECT_EQ(stop, "");
      EXPECT_EQ(log.text(), "");
    } else {
      // The Stop carries only the header, while the log adds "open <path>: " and the system text.
      EXPECT_EQ(stop, "打开文件失败");
      EXPECT_NE(log.text().find(test::ErrorEntry("打开文件失败open " + path + ": " + c.error)), std::string::npos)
          << log.text();
    }
    // Comparing the listing before and after shows the check creates nothing, not even a lock
    // file, even when it passes.
    EXPECT_EQ(test::FilesIn(dir.path()), before);
  }
}

TEST(Merge, LineOverTheLimitStopsWithoutRewriting) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  const std::string before = A + "\n" + std::string(LineReader::kMaxLine + 1, 'x') + "\n" + B + "\n";
  qm::test::WriteFile(path, before);
  test::LogCapture log;

  EXPECT_EQ(StopMessage(path, {C}), "data文件读取失败");

  EXPECT_EQ(qm::test::ReadFile(path), before);
  // The substring from "level=" skips whatever the logger writes before its fields; the reason
  // ends in the Chinese text saying the line exceeds 65535 bytes.
  EXPECT_EQ(log.text().substr(log.text().find("level=")),
            test::ErrorEntry("data文件读取失败：read " + path + ": 行超过65535字节"));
}

// With a record to merge, the ".lock" file beside the data file is opened first and fails. With
// the list {""}, which is empty after Records, the error names the data file itself.
TEST(Merge, UnopenableFileStops) {
  qm::test::TempDir dir;
  const std::string path = dir / "missing-folder/data.txt";
  test::LogCapture log;

  // The lock beside the file is opened first and fails the same way.
  EXPECT_EQ(StopMessage(path, {A}), "打开文件失败");
  EXPECT_NE(log.text().find(test::ErrorEntry("打开文件失败open " + path + ".lock: No such file or directory")),
            std::string::npos)
      << log.text();

  EXPECT_EQ(StopMessage(path, {""}), "打开文件失败");
  EXPECT_NE(log.text().find(test::ErrorEntry("打开文件失败open " + path + ": No such file or directory")),
            std::string::npos)
      << log.text();
}

TEST(Merge, CreatesWithAllPermissionBitsLessUmask) {
  for (const bool empty_list : {true, false}) {
    qm::test::TempDir dir;
    const std::string path = dir / "data.txt";
    // With umask 027, 0777 & ~027 gives 0750; the umask is process-wide, so it is restored right
    // after the call.
    const mode_t old_mask = umask(027);
    WriteToFile(path, test::Records({empty_list ? "" : A}));
    umask(old_mask);
    EXPECT_EQ(test::ModeOf(path), 0750u) << "empty list: " << empty_list;
  }
}

// An existing file's mode of 0640 survives the rewrite, instead of getting the mode a new file
// would get.
TEST(Merge, KeepsPermissionBits) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(path, A + "\n");
  chmod(path.c_str(), 0640);

  WriteToFile(path, test::Records({B}));

  EXPECT_EQ(qm::test::ReadFile(path), A + "\n" + B + "\n");
  EXPECT_EQ(test::ModeOf(path), 0640u);
}

}  // namespace
}  // namespace qm::datafile
