// GetSignedInfo, GetAllSignedFile and the handle they work through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "base/line_reader.h"
#include "datafile/data_file.h"
#include "datafile/datafile_test_util.h"
#include "support/test_support.h"

namespace qm::datafile {
namespace {

using test::Record;

// Texts below name files of the test's folder as "{d}/name".
std::string Expand(std::string text, const std::string& dir) {
  // Each pass swaps the first remaining "{d}" for the folder and searches again, so "{d}/gone {d}"
  // with folder "/t" becomes "/t/gone /t" after two passes.
  for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

// Throws on a failed open so the test ends there with the open's error text rather than going on
// with no handle to work on.
DataFileHandle OpenOrFail(const std::string& path) {
  Expected<DataFileHandle> handle = DataFileHandle::Open(path);
  if (!handle) throw std::runtime_error(handle.error().text);
  return std::move(handle).value();
}

// These records keep "{d}" in their paths so that each test can expand them into its own temporary
// folder.
const std::string kLive = Record("{d}/live", "s1");
// Same path as kLive with another signature; it drives the case where the later record of a path
// wins in the table.
const std::string kLive2 = Record("{d}/live", "s2");
const std::string kGone = Record("{d}/gone", "sg");
const std::string kOther = Record("{d}/other", "so");
// The line RemovedText gives for each dropped record; a path recorded twice and dropped twice
// yields it twice.
const std::string kGoneNotice = "{d}/gone 文件不存在，删除对应签名数据记录\n";

// content is the data file before the prune, after is the file once it is rewritten, table holds
// the expected records with "{d}" paths, and printed is the expected RemovedText.
struct PruneCase {
  const char* name;
  std::string content;
  std::string after;
  RecordTable table;
  std::string printed;
};

class PruneCases : public ::testing::TestWithParam<PruneCase> {};

// Only "live" and "other" exist in the folder, so any record naming "gone", or any other absent
// path, is the one the prune drops.
TEST_P(PruneCases, RewritesTheFile) {
  const PruneCase& c = GetParam();
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(dir / "live", "");
  qm::test::WriteFile(dir / "other", "");
  qm::test::WriteFile(path, Expand(c.content, dir.path()));
  DataFileHandle handle = OpenOrFail(path);

  std::optional<Pruned> result;
  // Captures stdout to show the prune prints nothing itself, since its notices come back in
  // removed_paths; the optional lets the result be built inside the lambda.
  const std::string out = test::CaptureStdout([&] { result.emplace(GetSignedInfo(handle)); });

  ASSERT_TRUE(result->records.has_value()) << result->records.error().text;
  RecordTable expected;
  // Only the keys carry "{d}"; the signatures are compared as given.
  for (const auto& [p, s] : c.table) expected.emplace(Expand(p, dir.path()), s);
  EXPECT_EQ(*result->records, expected);
  EXPECT_EQ(RemovedText(result->removed_paths), Expand(c.printed, dir.path()));
  EXPECT_EQ(out, "") << "the data file code prints nothing itself";
  EXPECT_EQ(qm::test::ReadFile(path), Expand(c.after, dir.path()));
  // Closing after the rewrite must report no error.
  EXPECT_EQ(handle.Close(), std::nullopt);
}

// In short_line_stays_out_of_the_table the second line names a missing file but has only two
// fields, so it is neither a record nor dropped; in later_record_wins_both_lines_stay the file
// keeps both lines while the table keeps s2.
INSTANTIATE_TEST_SUITE_P(
    Table, PruneCases,
    ::testing::Values(
        PruneCase{"drops_vanished_keeps_existing", kLive + "\n" + kGone + "\n" + kOther + "\n",
                  kLive + "\n" + kOther + "\n", {{"{d}/live", "s1"}, {"{d}/other", "so"}}, kGoneNotice},
        PruneCase{"nothing_left_gives_empty_file", kGone + "\n" + kGone + "\n", "", {}, kGoneNotice + kGoneNotice},
        PruneCase{"later_record_wins_both_lines_stay", kLive + "\n" + kLive2 + "\n", kLive + "\n" + kLive2 + "\n",
                  {{"{d}/live", "s2"}}, ""},
        PruneCase{"rewritten_without_blank_lines_and_crs", "\n" + kLive + "\r\n\r\n" + kOther,
                  kLive + "\n" + kOther + "\n", {{"{d}/live", "s1"}, {"{d}/other", "so"}}, ""},
        PruneCase{"empty_path_counts_as_not_found", Record("", "s") + "\n" + kLive + "\n", kLive + "\n",
                  {{"{d}/live", "s1"}}, " 文件不存在，删除对应签名数据记录\n"},
        PruneCase{"short_line_stays_out_of_the_table", "junk\nx\t{d}/gone\n", "junk\nx\t{d}/gone\n", {}, ""},
        PruneCase{"file_below_a_missing_folder_vanished", Record("{d}/nofolder/x", "s") + "\n", "", {},
                  "{d}/nofolder/x 文件不存在，删除对应签名数据记录\n"},
        PruneCase{"empty_file", "", "", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The table as text, one "path=signature" per line in path order.
std::string TableText(const RecordTable& table) {
  // Copying into std::map orders the entries by path, so the text does not depend on RecordTable's
  // own iteration order.
  std::map<std::string, std::string> sorted(table.begin(), table.end());
  std::string text;
  for (const auto& [path, signature] : sorted) text += path + "=" + signature + "\n";
  return text;
}

// Without search permission on "locked", checking locked/file fails with something other than
// not-found; the record must then stay in the table and in the file.
TEST(Prune, RecordThatCannotBeQueriedStays) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(dir / "locked/file", "");
  // Root ignores these bits, so the check runs as an unprivileged user.
  chmod((dir / "locked").c_str(), 0600);  // no search permission
  const std::string content = Record(dir / "locked/file", "s") + "\n";
  qm::test::WriteFile(path, content);

  const test::UnprivilegedRun run = test::RunUnprivileged(dir.path(), [&] {
    DataFileHandle handle = OpenOrFail(path);
    const Expected<RecordTable> result = GetSignedInfo(handle).records;
    return result ? TableText(*result) : "error: " + result.error().text;
  });

  // Search permission is restored before any early return, so the folder and its contents can
  // still be removed afterwards.
  chmod((dir / "locked").c_str(), 0700);
  // ran is false when no user bound by permissions is available, and the test is skipped rather
  // than failed.
  if (!run.ran) GTEST_SKIP() << "cannot run as a user whom permissions bind: " << run.text;
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text, dir / "locked/file" + "=s\n");
  EXPECT_EQ(qm::test::ReadFile(path), content);
}

// A record's path is judged by what the link points to: dangling-link exists as a link but its
// target does not, so it is dropped, while live-link is kept.
TEST(Prune, RecordOfALinkFollowsTheLink) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(dir / "target", "");
  std::filesystem::create_symlink(dir / "target", dir / "live-link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling-link");
  const std::string live = Record(dir / "live-link", "s1");
  qm::test::WriteFile(path, live + "\n" + Record(dir / "dangling-link", "s2") + "\n");
  DataFileHandle handle = OpenOrFail(path);

  const Pruned result = GetSignedInfo(handle);

  ASSERT_TRUE(result.records.has_value()) << result.records.error().text;
  EXPECT_EQ(*result.records, (RecordTable{{dir / "live-link", "s1"}}));
  EXPECT_EQ(RemovedText(result.removed_paths), dir / "dangling-link" + " 文件不存在，删除对应签名数据记录\n");
  EXPECT_EQ(qm::test::ReadFile(path), live + "\n");
}

TEST(Prune, LineOverTheLimitRefusesTheRewrite) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  // The line is one byte over the limit. kGone precedes it and would otherwise be dropped; the
  // read error must stop the whole rewrite.
  const std::string content = Expand(kGone + "\n" + std::string(LineReader::kMaxLine + 1, 'x') + "\n", dir.path());
  qm::test::WriteFile(path, content);
  DataFileHandle handle = OpenOrFail(path);

  const Pruned result = GetSignedInfo(handle);

  ASSERT_FALSE(result.records.has_value());
  EXPECT_EQ(result.records.error().text, "read " + path + ": 行超过65535字节");
  EXPECT_EQ(RemovedText(result.removed_paths), "") << "no deletion is announced when none happens";
  // The file is byte for byte what it was before the failed prune.
  EXPECT_EQ(qm::test::ReadFile(path), content);
}

// The merge below appends kOther to the file the handle opened. The prune must then read that
// replacement, drop gone, and keep both live and other.
TEST(Prune, HandleFollowsTheNewFile) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(dir / "live", "");
  qm::test::WriteFile(path, Expand(kGone + "\n" + kLive + "\n", dir.path()));
  DataFileHandle handle = OpenOrFail(path);
  // A merge between the open and the prune replaces the file; the prune must
  // work on that file, not on the one the handle saw first.
  WriteToFile(path, test::Records({Expand(kOther, dir.path())}));
  // "other" is created only after the merge, so it exists by the time the prune checks it.
  qm::test::WriteFile(dir / "other", "");

  ASSERT_TRUE(GetSignedInfo(handle).records.has_value());

  EXPECT_EQ(qm::test::ReadFile(path), Expand(kLive + "\n" + kOther + "\n", dir.path()));
  // Listing after the prune sees the rewritten file, in its line order.
  EXPECT_EQ(GetAllSignedFile(handle), (std::vector<std::string>{dir / "live", dir / "other"}));
}

struct ListCase {
  const char* name;
  std::string content;
  std::vector<std::string> paths;
};

class ListCases : public ::testing::TestWithParam<ListCase> {};

// Listing must return the paths in line order and leave the file untouched.
TEST_P(ListCases, ListsInFileOrder) {
  const ListCase& c = GetParam();
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(path, c.content);
  DataFileHandle handle = OpenOrFail(path);

  EXPECT_EQ(GetAllSignedFile(handle), c.paths);
  EXPECT_EQ(qm::test::ReadFile(path), c.content) << "listing changes nothing";
}

// Unlike the prune, listing returns no error at an overlong line; it keeps what it read before
// that line and drops everything after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ListCases,
    ::testing::Values(
        ListCase{"empty_file", "", {}},
        ListCase{"path_recorded_twice_listed_twice", Record("b", "1") + "\n" + Record("a", "2") + "\n" + Record("b", "3"),
                 {"b", "a", "b"}},
        ListCase{"blank_lines_and_crs", "\n" + Record("a", "1") + "\r\n\r\n\n", {"a"}},
        ListCase{"empty_path_and_short_lines_skipped", Record("", "1") + "\njunk\nt\tc\n" + Record("a", "2") + "\n", {"a"}},
        ListCase{"stops_at_line_over_the_limit",
                 Record("a", "1") + "\n" + std::string(LineReader::kMaxLine + 1, 'x') + "\n" + Record("b", "2") + "\n",
                 {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening must not create the file; the error text is "open <path>: " followed by the system's
// error text.
TEST(Handle, MissingFileIsAnErrorAndNotCreated) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  Expected<DataFileHandle> handle = DataFileHandle::Open(path);
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().text, "open " + path + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A 0444 file is refused, so the handle needs write access as well as read access; the test runs
// unprivileged because root would be let through.
TEST(Handle, ReadOnlyFileIsAnError) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(path, "");
  chmod(path.c_str(), 0444);
  const test::UnprivilegedRun run = test::RunUnprivileged(dir.path(), [&] {
    Expected<DataFileHandle> handle = DataFileHandle::Open(path);
    return handle ? std::string("opened") : handle.error().text;
  });
  if (!run.ran) GTEST_SKIP() << "cannot run as a user whom permissions bind: " << run.text;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.text, "open " + path + ": Permission denied");
}

// A second Close is harmless. Once closed, listing yields an empty vector, while the prune reports
// a "file already closed" error naming the path.
TEST(Handle, CloseIsIdempotentAndOperationsOnAClosedHandleFail) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(path, Record("a", "1") + "\n");
  DataFileHandle handle = OpenOrFail(path);
  EXPECT_EQ(handle.path(), path);
  EXPECT_EQ(handle.Close(), std::nullopt);
  EXPECT_EQ(handle.Close(), std::nullopt);
  EXPECT_EQ(handle.file(), nullptr);
  EXPECT_TRUE(GetAllSignedFile(handle).empty());
  const Pruned pruned = GetSignedInfo(handle);
  ASSERT_FALSE(pruned.records.has_value());
  EXPECT_EQ(pruned.records.error().text, "read " + path + ": file already closed");
}

}  // namespace
}  // namespace qm::datafile

namespace qm::datafile {
namespace {

// Records what a rewrite tells its sealer: the temporary file's content, and
// what the data file held at each call.
class WatchingSealer : public Sealer {
 public:
  // Reads files at each hook, so what it holds is the disk state at the moment of each call.
  explicit WatchingSealer(std::string data_path) : data_path_(std::move(data_path)) {}
  // Called while the data file still holds its old content and the temporary file holds the new.
  void BeforeReplace(const std::string& temp_path) override {
    calls.push_back("before");
    temp_content = qm::test::ReadFile(temp_path);
    data_before = qm::test::ReadFile(data_path_);
  }
  // By this call the rename has happened, so the data file holds the new content.
  void AfterReplace() override {
    calls.push_back("after");
    data_after = qm::test::ReadFile(data_path_);
  }
  std::vector<std::string> calls;
  std::string temp_content, data_before, data_after;

 private:
  std::string data_path_;
};

// With drop_missing false, each record whose file is gone is named in missing_paths, once per
// line, and kept both in the table and in the file.
TEST(PruneOptions, KeptMissingFileStaysRecordedAndNamed) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  qm::test::WriteFile(dir / "live", "");
  const std::string content = Expand(kLive + "\n" + kGone + "\n" + kGone + "\n", dir.path());
  qm::test::WriteFile(path, content);
  DataFileHandle handle = OpenOrFail(path);
  WatchingSealer sealer(path);
  PruneOptions options;
  options.drop_missing = false;
  options.sealer = &sealer;

  std::optional<Pruned> result;
  const std::string out = test::CaptureStdout([&] { result.emplace(GetSignedInfo(handle, options)); });
  ASSERT_TRUE(result->records.has_value()) << result->records.error().text;
  EXPECT_EQ(out, "");
  EXPECT_TRUE(result->removed_paths.empty());
  EXPECT_EQ(result->missing_paths, std::vector<std::string>(2, dir / "gone"));
  EXPECT_EQ(result->records->at(dir / "gone"), "sg");
  // The content is unchanged but still rewritten: the sealer is called, and the temporary file
  // matches the original byte for byte.
  EXPECT_EQ(qm::test::ReadFile(path), content);
  // Sealed before the rename with the complete new content, told again after.
  EXPECT_EQ(sealer.calls, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(sealer.temp_content, content);
  EXPECT_EQ(sealer.data_after, content);
}

TEST(MergeSealer, SeesTheNewContentBeforeItReplacesTheOld) {
  qm::test::TempDir dir;
  const std::string path = dir / "data.txt";
  const std::string old_content = test::Record("/a", "s1") + "\n";
  qm::test::WriteFile(path, old_content);
  WatchingSealer sealer(path);
  // A Record here carries time, path and signature; the time is fixed so the merged line can be
  // compared.
  WriteToFile(path, {datafile::Record{"2026.01.01 00:00:00", "/b", "s2"}}, &sealer);
  EXPECT_EQ(sealer.calls, (std::vector<std::string>{"before", "after"}));
  // BeforeReplace saw the old file, and the temporary file already held exactly what ends up on
  // disk.
  EXPECT_EQ(sealer.data_before, old_content);
  EXPECT_EQ(sealer.temp_content, qm::test::ReadFile(path));
  EXPECT_EQ(sealer.data_after, qm::test::ReadFile(path));

  // Nothing to merge rewrites nothing, so there is nothing to seal.
  WatchingSealer idle(path);
  // An empty merge leaves the file alone and never calls the sealer.
  WriteToFile(path, {}, &idle);
  EXPECT_TRUE(idle.calls.empty());
}

}  // namespace
}  // namespace qm::datafile
