// The report file and the failure exit status end to end, and the audit
// lines of a real run as a standard syslog server files them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "platform/platform.h"
#include "support/rsyslog.h"

namespace qm::e2e {
namespace {

using nlohmann::json;

// What the printed batch report says: the counts, the failed files with
// their reasons in printed order, and the files reported as unsigned.
struct Printed {
  // The counts start at -1, so a screen that lacks the count line cannot pass for a report line
  // that counts zero.
  long long succeeded = -1, failed = -1;
  // Pairs of path and reason, kept in printed order, because ExpectAgrees compares them as a whole
  // vector.
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> unsigned_paths;
};

// Each screen line is tried against the count, failure and unsigned-header patterns in that order.
// A later count line overwrites an earlier one. For example, "成功2个,失败1个" sets succeeded to 2 and
// failed to 1.
Printed ReadPrinted(const std::string& screen) {
  Printed printed;
  std::istringstream in(screen);
  std::string line;
  // The patterns are static, so each is compiled once for the whole test binary and not once per
  // call.
  static const std::regex counts("^成功(\\d+)个,失败(\\d+)个$");
  // The path group takes everything before the tab and the reason label, so paths with spaces or
  // non-ASCII characters are kept whole.
  static const std::regex failure("^(.*)\t失败原因：(.*)$");
  // The number in this header tells how many of the following lines are unsigned paths.
  static const std::regex unsigned_head("^未签名文件(\\d+)个:$");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, counts)) {
      printed.succeeded = std::stoll(m[1]);
      printed.failed = std::stoll(m[2]);
    } else if (std::regex_match(line, m, failure)) {
      printed.failures.emplace_back(m[1], m[2]);
    } else if (std::regex_match(line, m, unsigned_head)) {
      // Reads exactly n more lines as paths and stops early if the screen ends. These lines are
      // not tried against the other patterns. For example, a header with the count 1 followed by
      // "/t/fresh.txt" gives one entry.
      for (long long n = std::stoll(m[1]); n > 0 && std::getline(in, line); --n) printed.unsigned_paths.push_back(line);
    }
  }
  return printed;
}

// The lines of the report file, each parsed; a line that is no JSON fails.
std::vector<json> ReportLines(const std::string& path) {
  std::vector<json> lines;
  std::istringstream in(test::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    // Parsing with no callback and exceptions off turns a bad line into a discarded value instead
    // of throwing.
    json parsed = json::parse(line, nullptr, false);
    // EXPECT rather than ASSERT, so every bad line is reported, not only the first.
    EXPECT_FALSE(parsed.is_discarded()) << line;
    // A discarded line is still kept, so the size checks made by callers count it as a line.
    lines.push_back(std::move(parsed));
  }
  return lines;
}

class ReportFile : public E2E {
 protected:
  // Every test of this fixture starts with a configuration whose reportFile points into the test
  // folder.
  ReportFile() { WriteConfig(1, "reportFile: \"" + Report() + "\"\n"); }
  std::string Report() const { return Path("runs.ndjson"); }
};

// The line of a batch agrees with the report printed above it.
void ExpectAgrees(const json& line, const Printed& printed, const std::string& command, long long selected) {
  EXPECT_EQ(line["command"], command);
  EXPECT_EQ(line["selected"], selected);
  EXPECT_EQ(line["succeeded"], printed.succeeded);
  EXPECT_EQ(line["failed"], printed.failed);
  std::vector<std::pair<std::string, std::string>> failures;
  // Rebuilds the path and reason pairs from the line's "failures" array. Order and content must
  // both equal the printed list.
  for (const json& f : line["failures"]) failures.emplace_back(f["path"], f["reason"]);
  EXPECT_EQ(failures, printed.failures);
}

TEST_F(ReportFile, LinesAgreeWithThePrintedReports) {
  const auto good = File("tree/好.txt", "good");
  const auto changed = File("tree/changed.txt", "before");
  const auto gone = Path("tree/gone.txt");
  const auto list = File("sign.txt", good + "\n" + changed + "\n" + gone + "\n");
  // The list names gone.txt, which was never created, so this run has one failure and selects 3
  // paths.
  const auto sign = Quill({"signList", "--path", list});
  ASSERT_EQ(sign.status, 0) << sign.out << sign.err;

  // Rewriting the file after signing makes its verification fail. fresh.txt, created after
  // signing, is reported as unsigned.
  File("tree/changed.txt", "after");
  const auto fresh = File("tree/fresh.txt", "never signed");
  // No failureExitStatus is configured, so the run exits 0 despite its failure and its unsigned
  // file.
  const auto verify = Quill({"verifyDir", "-p", Path("tree")});
  ASSERT_EQ(verify.status, 0) << verify.out << verify.err;

  const std::vector<json> lines = ReportLines(Report());
  // One line per run, appended in the order the runs finished.
  ASSERT_EQ(lines.size(), 2u);

  const Printed signed_report = ReadPrinted(Screen(sign.out));
  ASSERT_EQ(signed_report.failures.size(), 1u) << sign.out;
  EXPECT_EQ(signed_report.failures[0].first, gone);
  ExpectAgrees(lines[0], signed_report, "signList", 3);
  EXPECT_FALSE(lines[0].contains("unsigned")) << "a signing run has no unsigned files";
  EXPECT_FALSE(lines[0].contains("unsignedPaths"));

  const Printed verified = ReadPrinted(Screen(verify.out));
  ASSERT_EQ(verified.failures.size(), 1u) << verify.out;
  EXPECT_EQ(verified.failures[0].first, changed);
  EXPECT_EQ(verified.unsigned_paths, std::vector<std::string>{fresh});
  // The tree holds 好.txt, changed.txt and fresh.txt, so verifyDir selects 3. gone.txt was never
  // created.
  ExpectAgrees(lines[1], verified, "verifyDir", 3);
  EXPECT_EQ(lines[1]["unsigned"], 1);
  EXPECT_EQ(lines[1]["unsignedPaths"], json::array({fresh}));

  for (const json& line : lines) {
    EXPECT_EQ(line["dataFile"], DataFile());
    EXPECT_EQ(line["host"], platform::HostName());
    EXPECT_GT(line["pid"].get<int>(), 0);
    EXPECT_GE(line["elapsedMs"].get<long long>(), 0);
    // start must be an ISO 8601 time with milliseconds and either Z or a numeric offset.
    EXPECT_TRUE(std::regex_match(line["start"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")))
        << line["start"];
    // Comparing as strings gives time order only because both stamps share this fixed format.
    EXPECT_LE(line["start"].get<std::string>(), line["end"].get<std::string>());
  }
  // Each run is a separate process, so the two lines carry different pids.
  EXPECT_NE(lines[0]["pid"], lines[1]["pid"]);
}

// Each configured directory is a batch of its own and gets its own line.
TEST_F(ReportFile, EveryConfiguredDirectoryGetsItsLine) {
  File("one/a.txt", "a");
  File("two/b.txt", "b");
  // The configuration is written again with the reportFile key alongside two signDir entries, each
  // with empty regexps.
  WriteConfig(1, "reportFile: \"" + Report() + "\"\nsignDir:\n  - directory: \"" + Path("one") +
                     "\"\n    regexps: \"\"\n  - directory: \"" + Path("two") + "\"\n    regexps: \"\"\n");
  // Without -p, signDir takes the configured directories.
  const auto r = Quill({"signDir"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<json> lines = ReportLines(Report());
  // Two lines, one per directory, and each one selects that directory's single file.
  ASSERT_EQ(lines.size(), 2u);
  for (const json& line : lines) {
    EXPECT_EQ(line["command"], "signDir");
    EXPECT_EQ(line["selected"], 1);
    EXPECT_EQ(line["succeeded"], 1);
  }
}

// A one-file command gets its line also when it ends with an error; a run
// stopped before its end gets none.
TEST_F(ReportFile, OneFileCommandsDescribeTheirEnd) {
  const auto file = File("a.txt", "alpha");
  const auto never = File("never.txt", "not signed");
  ASSERT_EQ(Quill({"signOne", "-p", file}).status, 0);
  // signOne on a missing file exits 1 but still appends a line with one failure.
  ASSERT_EQ(Quill({"signOne", "-p", Path("missing.txt")}).status, 1);
  ASSERT_EQ(Quill({"verifyOne", "-p", file}).status, 0);
  // verifyOne on a never-signed file exits 1. Its line counts the file as unsigned, not as failed.
  ASSERT_EQ(Quill({"verifyOne", "-p", never}).status, 1);
  File("a.txt", "alpha, changed");
  // The file changed after signing, so verification fails.
  ASSERT_EQ(Quill({"verifyOne", "-p", file}).status, 1);

  const std::vector<json> lines = ReportLines(Report());
  ASSERT_EQ(lines.size(), 5u);
  // An empty unsigned_count means the line must have no "unsigned" key at all. An empty
  // failed_path means the line must have no failures.
  struct Want {
    std::string command;
    long long succeeded, failed;
    std::optional<long long> unsigned_count;
    std::string failed_path;
  };
  const std::vector<Want> wants = {
      {"signOne", 1, 0, std::nullopt, ""},
      {"signOne", 0, 1, std::nullopt, Path("missing.txt")},
      {"verifyOne", 1, 0, 0, ""},
      {"verifyOne", 0, 0, 1, ""},
      {"verifyOne", 0, 1, 0, file},
  };
  for (std::size_t i = 0; i < wants.size(); ++i) {
    // Tags every failure below with the index of the run it belongs to.
    SCOPED_TRACE(i);
    const json& line = lines[i];
    EXPECT_EQ(line["command"], wants[i].command);
    EXPECT_EQ(line["selected"], 1);
    EXPECT_EQ(line["succeeded"], wants[i].succeeded);
    EXPECT_EQ(line["failed"], wants[i].failed);
    if (wants[i].unsigned_count) {
      EXPECT_EQ(line["unsigned"], *wants[i].unsigned_count);
      EXPECT_EQ(line["unsignedPaths"].size(), static_cast<std::size_t>(*wants[i].unsigned_count));
    } else {
      EXPECT_FALSE(line.contains("unsigned"));
    }
    // ASSERT ends the test before failures[0] is read from an empty array.
    ASSERT_EQ(line["failures"].size(), wants[i].failed_path.empty() ? 0u : 1u);
    if (!wants[i].failed_path.empty()) {
      EXPECT_EQ(line["failures"][0]["path"], wants[i].failed_path);
      EXPECT_FALSE(line["failures"][0]["reason"].get<std::string>().empty());
    }
  }
  EXPECT_EQ(lines[3]["unsignedPaths"], json::array({never}));
  // The reason must carry the verification failure text, not the generic error that made the
  // command exit 1.
  EXPECT_NE(lines[4]["failures"][0]["reason"].get<std::string>().find("验签失败"), std::string::npos)
      << "the service's reason, not the command's error";
}

// Two signList runs over the same list append to the same report file at once. Each selects 240
// paths: 40 real files and 200 missing ones with long names, so each line is long.
TEST_F(ReportFile, TwoRunsAtOnceAppendTwoWholeLines) {
  std::string list;
  for (int i = 0; i < 40; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  // Long lines: every failed path is in them.
  for (int i = 0; i < 200; ++i) list += Path("tree/missing-" + std::string(100, 'x') + std::to_string(i)) + "\n";
  const auto list_file = File("list.txt", list);
  const int first = Start({"signList", "--path", list_file}, "first");
  const int second = Start({"signList", "--path", list_file}, "second");
  // Both runs must exit 0. Without failureExitStatus, their 200 failures leave the status
  // unchanged.
  for (const int pid : {first, second}) {
    const int wstatus = Wait(pid);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  }
  const std::vector<json> lines = ReportLines(Report());
  // Exactly two parseable lines means neither append was split or interleaved with the other.
  ASSERT_EQ(lines.size(), 2u) << test::ReadFile(Report());
  for (const json& line : lines) {
    EXPECT_EQ(line["selected"], 240);
    EXPECT_EQ(line["succeeded"], 40);
    EXPECT_EQ(line["failures"].size(), 200u);
  }
  EXPECT_NE(lines[0]["pid"], lines[1]["pid"]);
}

// The two runs above would pass without a lock when their appends happen not
// to meet; this shows that a run appends only while it holds the lock.
TEST_F(ReportFile, RunWaitsForTheLockBeforeAppending) {
  const auto file = File("a.txt", "alpha");
  // Puts one line in the report file beforehand, so anything the run appends while the lock is
  // held would show.
  const std::string earlier = "{\"command\":\"earlier\"}\n";
  test::WriteFile(Report(), earlier);
  // Opened without O_APPEND or O_TRUNC, only to hold a descriptor for flock. O_CLOEXEC keeps the
  // descriptor out of the started run.
  const int held = ::open(Report().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An exclusive flock. The run is blocked only if it takes a flock on the same file.
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const int pid = Start({"signOne", "-p", file});
  const bool waited = test::WaitUntilBlockedOnALock(pid);
  // Read while the lock is still held: the content must still be only the earlier line.
  const std::string while_held = test::ReadFile(Report());
  ::close(held);  // releases the lock
  // Waiting only after the lock is released. Waiting earlier would hang, since the run cannot
  // finish while blocked.
  const int wstatus = Wait(pid);

  // The checks come after the release and the wait, so a failing check cannot return from the test
  // while the run is still stuck on the lock.
  EXPECT_TRUE(waited) << "the run never waited for the report file's lock\n" << test::ReadFile(Path("run.out"));
  EXPECT_EQ(while_held, earlier);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus << test::ReadFile(Path("run.err"));
  const std::vector<json> lines = ReportLines(Report());
  ASSERT_EQ(lines.size(), 2u) << test::ReadFile(Report());
  // The run's line follows the earlier one.
  EXPECT_EQ(lines[1]["command"], "signOne");
}

// A writer killed mid-line left a fragment: the next run's line starts a
// line of its own, and the fragment stays alone on its line.
TEST_F(ReportFile, ALineAfterATornOneStartsALineOfItsOwn) {
  const auto file = File("a.txt", "alpha");
  const std::string fragment = "{\"command\":\"signDir\",\"host\":\"h";
  // The fragment has no trailing newline, as if its writer stopped mid-line.
  test::WriteFile(Report(), fragment);
  ASSERT_EQ(Quill({"signOne", "-p", file}).status, 0);
  std::istringstream in(test::ReadFile(Report()));
  std::vector<std::string> lines;
  // Splits the raw text rather than using ReportLines, because the fragment is not valid JSON.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two lines means the run began with a newline instead of continuing the fragment.
  ASSERT_EQ(lines.size(), 2u) << test::ReadFile(Report());
  EXPECT_EQ(lines[0], fragment);
  const json parsed = json::parse(lines[1], nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << lines[1];
  EXPECT_EQ(parsed["command"], "signOne");
}

TEST_F(ReportFile, FileThatCannotBeWrittenIsLoggedAndChangesNothingElse) {
  const auto file = File("a.txt", "alpha");
  // The folder does not exist, so the report file cannot be created. failureExitStatus is set, yet
  // a run whose signing succeeded still exits 0.
  WriteConfig(1, "reportFile: \"" + Path("no/such/folder/runs.ndjson") + "\"\nfailureExitStatus: 4\n");
  const auto r = Quill({"signOne", "-p", file});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("level=error msg=\"report file: "), std::string::npos) << r.out;
  EXPECT_NE(Screen(r.out).find(file + " 签名成功\n\n耗时D"), std::string::npos) << r.out;
  // The signing itself was recorded: the data file holds one record.
  EXPECT_EQ(Records(DataFile()).size(), 1u);
}

// verifySigned with the failure exit status: a changed file fails the run
// and is the one failure of its line; records pruned because their files are
// gone are no failure, neither in the status nor in the line, but are counted
// as removed. With pruneMissing off the vanished file is a failure instead.
struct VerifySignedCase {
  std::string name;
  // The kept file is changed after signing, so its verification fails.
  bool change_kept;   // the kept file is changed after signing
  int status;
  // Adds "pruneMissing: false", so the vanished file stays recorded as a failure instead of being
  // pruned.
  bool keep_missing = false;  // pruneMissing: false
};

// Shows the case by its name in gtest messages.
void PrintTo(const VerifySignedCase& c, std::ostream* out) { *out << c.name; }

// Built on ReportFile, so each case has the report file configured.
class VerifySignedLine : public ReportFile, public ::testing::WithParamInterface<VerifySignedCase> {};

TEST_P(VerifySignedLine, CountsFailuresAndNotPrunes) {
  const VerifySignedCase& c = GetParam();
  const auto kept = File("tree/kept.txt", "kept");
  const auto gone = File("tree/gone.txt", "gone");
  ASSERT_EQ(Quill({"signList", "--path", File("list.txt", kept + "\n" + gone + "\n")}).status, 0);
  std::filesystem::remove(test::Local(gone));
  if (c.change_kept) File("tree/kept.txt", "kept, changed");
  WriteConfig(1, "reportFile: \"" + Report() + "\"\nfailureExitStatus: 4\n" +
                     (c.keep_missing ? "pruneMissing: false\n" : ""));

  const auto r = Quill({"verifySigned"});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.out.find(gone), std::string::npos) << "the pruned or missing path is announced\n" << r.out;
  // Pruning leaves only kept.txt's record. With pruneMissing off, both records stay.
  EXPECT_EQ(Records(DataFile()).size(), c.keep_missing ? 2u : 1u);

  const std::vector<json> lines = ReportLines(Report());
  ASSERT_EQ(lines.size(), 2u) << test::ReadFile(Report());
  EXPECT_FALSE(lines[0].contains("removed")) << "a signing run prunes nothing";
  const json& line = lines[1];
  EXPECT_EQ(line["command"], "verifySigned");
  // Worked numbers: missing_kept gives selected 2, succeeded 1, failed 1. failed_verification
  // gives selected 1, succeeded 0, failed 1. prune_only gives selected 1, succeeded 1, failed 0.
  const int missing_failed = c.keep_missing ? 1 : 0;
  const int changed_failed = c.change_kept ? 1 : 0;
  EXPECT_EQ(line["selected"], 1 + missing_failed);
  EXPECT_EQ(line["succeeded"], 1 - changed_failed);
  EXPECT_EQ(line["failed"], changed_failed + missing_failed);
  ASSERT_EQ(line["failures"].size(), static_cast<std::size_t>(changed_failed + missing_failed));
  // No case sets both flags, so the single failure is at index 0 in either branch.
  if (c.change_kept) {
    EXPECT_EQ(line["failures"][0]["path"], kept);
  }
  if (c.keep_missing) {
    EXPECT_EQ(line["failures"][0]["path"], gone);
    EXPECT_EQ(line["failures"][0]["reason"], "文件不存在，签名记录已保留");
  }
  // A pruned file is counted under "removed" and never under "failed".
  EXPECT_EQ(line["removed"], c.keep_missing ? 0 : 1);
  EXPECT_EQ(line["removedPaths"], c.keep_missing ? json::array() : json::array({gone}));
}

// The third field of each case is the expected exit status. The name generator makes each case's
// name the test's suffix.
INSTANTIATE_TEST_SUITE_P(Table, VerifySignedLine,
                         ::testing::Values(VerifySignedCase{"failed_verification", true, 4},
                                           VerifySignedCase{"prune_only", false, 0},
                                           VerifySignedCase{"missing_kept", false, 4, true}),
                         [](const auto& info) { return info.param.name; });

// The exit status of runs that end normally, with and without the key.
struct StatusCase {
  std::string name;
  std::string extra;  // configuration lines
  std::vector<std::string> args;
  int status;
  // When set, the data file is deleted after the configuration is written and before the run.
  bool without_data_file = false;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// Built on E2E directly, so no report file is configured for these runs.
class ExitStatus : public E2E, public ::testing::WithParamInterface<StatusCase> {};

// "@x" in the case stands for the test folder's path of x.
TEST_P(ExitStatus, FollowsTheFailuresOfTheRun) {
  const StatusCase& c = GetParam();
  const auto good = File("tree/good.txt", "good");
  File("other/also.txt", "also");
  File("list.txt", good + "\n");
  File("partial.txt", good + "\n" + Path("tree/missing.txt") + "\n");
  // Only good.txt is signed. unsigned.txt is created afterwards, and tree/missing.txt is never
  // created.
  ASSERT_EQ(Quill({"signList", "--path", Path("list.txt")}).status, 0);
  File("tree/unsigned.txt", "never signed");
  // Replaces each "@x", up to the next space, quote or newline, with the test folder's path of x.
  // For example, "\"@tree\"" becomes a quote, Path("tree") and a quote.
  const auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
      std::size_t end = text.find_first_of(" \"\n", at);
      if (end == std::string::npos) end = text.size();
      text.replace(at, end - at, Path(text.substr(at + 1, end - at - 1)));
    }
    return text;
  };
  WriteConfig(1, expand(c.extra));
  // The data file is removed after signing, so the run finds no records.
  if (c.without_data_file) std::filesystem::remove(test::Local(DataFile()));
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(expand(a));
  const auto r = Quill(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
}

const std::string kKey = "failureExitStatus: 4\n";
// Two verifyDir entries: "other" with empty regexps, and "tree" with the pattern "good".
const std::string kDirs = "verifyDir:\n  - directory: \"@other\"\n    regexps: \"\"\n  - directory: \"@tree\"\n"
                          "    regexps: \"good\"\n";

// partial_signing fails on missing.txt, so it exits 4 only when the key is present.
// error_keeps_its_status shows that a run ending on an error keeps status 1 even with the key set
// to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Values(
        StatusCase{"partial_signing", kKey, {"signList", "--path", "@partial.txt"}, 4},
        StatusCase{"partial_signing_without_the_key", "", {"signList", "--path", "@partial.txt"}, 0},
        StatusCase{"all_signed", kKey, {"signList", "--path", "@list.txt"}, 0},
        StatusCase{"unsigned_in_verification", kKey, {"verifyDir", "-p", "@tree"}, 4},
        StatusCase{"unsigned_in_verification_without_the_key", "", {"verifyDir", "-p", "@tree"}, 0},
        StatusCase{"all_verified", kKey, {"verifyList", "--path", "@list.txt"}, 0},
        StatusCase{"verify_signed_all_passed", kKey, {"verifySigned"}, 0},
        // "other" has no signed file: its one file is unsigned.
        StatusCase{"one_configured_directory_with_failures", kKey + kDirs, {"verifyDir"}, 4},
        StatusCase{"configured_directories_without_the_key", kDirs, {"verifyDir"}, 0},
        // The lookup of the entry fails: the command goes on and ends without
        // an error, so only the configured status tells.
        StatusCase{"configured_entry_that_ends_on_an_error", kKey + "verifyDir:\n  - directory: \"@tree\"\n"
                       "    regexps: \"good\"\n", {"verifyDir"}, 4, true},
        StatusCase{"configured_entry_that_ends_on_an_error_without_the_key", "verifyDir:\n  - directory: \"@tree\"\n"
                       "    regexps: \"good\"\n", {"verifyDir"}, 0, true},
        StatusCase{"error_keeps_its_status", kKey, {"verifyOne", "-p", "@tree/unsigned.txt"}, 1},
        StatusCase{"list", kKey, {"list"}, 0}),
    [](const auto& info) { return info.param.name; });

// A real run's audit lines as rsyslog parses them, in both standard formats.
TEST_F(E2E, AuditLinesOfARunReachRsyslogParsed) {
  const std::string host = platform::HostName();
  // The test compares the parsed host with this name, so it cannot run without one.
  if (host.empty()) GTEST_SKIP() << "the system gives no host name";
  test::Rsyslog rsyslog;
  // The file name mixes non-ASCII text, a space, an ampersand and angle brackets, to exercise
  // escaping on the way to rsyslog.
  const auto file = File("数据/报告 & <附件>.txt", "内容");
  struct Case {
    std::string format, transport, address;
  };
  // RFC 5424 is sent over TCP and RFC 3164 over UDP.
  const std::vector<Case> cases = {{"rfc5424", "tcp", rsyslog.tcp_address()}, {"rfc3164", "udp", rsyslog.udp_address()}};
  // Report lines and received messages build up across both cases, so each case expects one more
  // than the cases before it.
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    with_syslog_ = false;
    WriteConfig(1, "syslogAddress: \"" + c.address + "\"\nsyslogFormat: " + c.format + "\nsyslogTransport: " +
                       c.transport + "\nreportFile: \"" + Path("runs.ndjson") + "\"\n");
    const auto r = Quill({"signOne", "-p", file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<json> report = ReportLines(Path("runs.ndjson"));
    ASSERT_EQ(report.size(), before + 1);
    // Waits up to ten seconds for the running total of messages to arrive.
    const auto messages = rsyslog.WaitForMessages(before + 1, std::chrono::seconds(10));
    ASSERT_EQ(messages.size(), before + 1);
    const test::ParsedMessage& m = messages[before];
    // Printed so the parsed fields can be seen in the test output.
    std::cout << "rsyslog parsed (" << c.format << "/" << c.transport << "): host=" << m.host
              << " program=" << m.program << " procid=" << m.procid << " pri=" << m.pri << " msg=" << m.msg << "\n";
    EXPECT_EQ(m.host, host);
    EXPECT_EQ(m.program, "signInfo");
    // The syslog procid and the report line's pid come from the same run, so they must agree.
    EXPECT_EQ(m.procid, std::to_string(report[before]["pid"].get<int>()));
    EXPECT_EQ(m.pri, "user.info");
    // rsyslog keeps the blank after "signInfo[pid]:" in an RFC 3164 message.
    const std::string msg = c.format == "rfc3164" && m.msg.starts_with(" ") ? m.msg.substr(1) : m.msg;
    const json audit = json::parse(msg, nullptr, false);
    ASSERT_FALSE(audit.is_discarded()) << m.msg;
    EXPECT_EQ(audit["File"], file);
    EXPECT_EQ(audit["Result"], "签名成功");
    EXPECT_EQ(audit["Reason"], "");
    EXPECT_NE(msg.find("\\u0026 \\u003c附件\\u003e"), std::string::npos) << msg;
    // The next case expects exactly one more message than this total.
    before = messages.size();
  }
}

}  // namespace
}  // namespace qm::e2e
