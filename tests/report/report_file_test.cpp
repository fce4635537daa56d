// The NDJSON batch report: the exact line, and appending it safely from
// several processes at once.
#include "report/report_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/test_support.h"

namespace qm::report {
namespace {

using ::testing::StartsWith;

// 2026-03-07 01:02:03.045 UTC and 2.5 s later.
BatchSummary SigningSummary() {
  // A signDir run with two failures whose paths and reasons hold Chinese text, a quote, a line
  // feed, backslashes and an ampersand, so the expected line shows how each is escaped.
  BatchSummary s;
  s.command = "signDir";
  s.host = "host01";
  s.pid = 4242;
  // start carries a 45 ms fraction, and end is 2500 ms later. elapsed holds the same 2500 ms,
  // which is written as elapsedMs.
  s.start = WallClock::from_time_t(1772845323) + std::chrono::milliseconds(45);
  s.end = s.start + std::chrono::milliseconds(2500);
  s.elapsed = std::chrono::milliseconds(2500);
  s.selected = 3;
  s.succeeded = 1;
  s.failed = 2;
  s.failures = {{"/srv/数据/b.zip", "签名服务返回错误：\"bad\"\n第二行"}, {"C:\\data\\c&d.bin", "打开文件失败"}};
  s.data_file = "data/sign.txt";
  return s;
}

TEST(EncodeSummaryTest, SigningRunExactly) {
  // POSIX reads "CST-8" as eight hours ahead of UTC, so both times carry +08:00. The verification
  // test's "UTC0" gives a trailing Z instead.
  test::ScopedZone zone("CST-8");
  EXPECT_EQ(EncodeSummary(SigningSummary()),
            R"({"command":"signDir","host":"host01","pid":4242,"start":"2026-03-07T09:02:03.045+08:00",)"
            R"("end":"2026-03-07T09:02:05.545+08:00","elapsedMs":2500,"selected":3,"succeeded":1,"failed":2,)"
            R"("failures":[{"path":"/srv/数据/b.zip","reason":"签名服务返回错误：\"bad\"\n第二行"},)"
            R"({"path":"C:\\data\\c\u0026d.bin","reason":"打开文件失败"}],"dataFile":"data/sign.txt"})");
}

// Under skipUnchanged the count of files passed over follows the failed
// ones; without it the line above is unchanged to the byte.
TEST(EncodeSummaryTest, SkippingRunAddsTheSkipped) {
  test::ScopedZone zone("CST-8");
  BatchSummary s = SigningSummary();
  // A skipped count of 0 is still written, so whether skipped is set, not its value, decides
  // whether the member appears.
  s.skipped = 0;
  EXPECT_NE(EncodeSummary(s).find(R"("succeeded":1,"failed":2,"skipped":0,"failures":[)"), std::string::npos)
      << EncodeSummary(s);
  s.skipped = 7;
  EXPECT_NE(EncodeSummary(s).find(R"("failed":2,"skipped":7,"failures":[)"), std::string::npos) << EncodeSummary(s);
}

TEST(EncodeSummaryTest, VerificationRunAddsTheUnsigned) {
  test::ScopedZone zone("UTC0");
  // elapsed and data_file are left unset, and come out as elapsedMs 0 and an empty dataFile
  // string.
  BatchSummary s;
  s.command = "verifyOne";
  s.host = "h";
  s.pid = 1;
  s.start = WallClock::from_time_t(1772845323);
  s.end = s.start;
  s.selected = 1;
  s.unsigned_count = 1;
  s.unsigned_paths = {"/srv/new.txt"};
  EXPECT_EQ(EncodeSummary(s),
            R"({"command":"verifyOne","host":"h","pid":1,"start":"2026-03-07T01:02:03.000Z",)"
            R"("end":"2026-03-07T01:02:03.000Z","elapsedMs":0,"selected":1,"succeeded":0,"failed":0,"unsigned":1,)"
            R"("failures":[],"unsignedPaths":["/srv/new.txt"],"dataFile":""})");
  // A zero count with an empty list still writes both members, so whether unsigned_count is set
  // decides whether they appear.
  s.unsigned_count = 0;
  s.unsigned_paths.clear();
  EXPECT_THAT(EncodeSummary(s), ::testing::HasSubstr(R"("failed":0,"unsigned":0,"failures":[],"unsignedPaths":[],)"));
}

// verifySigned's line names what its prune removed, an empty prune included;
// no other command's line has the members.
TEST(EncodeSummaryTest, PruneAddsTheRemovedBeforeTheDataFile) {
  BatchSummary s = SigningSummary();
  // With removed_paths unset, neither removed member is written.
  EXPECT_EQ(EncodeSummary(s).find("removed"), std::string::npos);
  s.removed_paths = std::vector<std::string>{"/srv/gone.txt", "/srv/\"q\".txt"};
  EXPECT_THAT(EncodeSummary(s),
              ::testing::HasSubstr(R"(],"removed":2,"removedPaths":["/srv/gone.txt","/srv/\"q\".txt"],"dataFile":)"));
  // An empty vector still counts as set, giving removed 0 and an empty array.
  s.removed_paths = std::vector<std::string>{};
  EXPECT_THAT(EncodeSummary(s), ::testing::HasSubstr(R"(],"removed":0,"removedPaths":[],"dataFile":)"));
}

// Whatever the paths hold, the line is one line of valid JSON that gives
// them back.
TEST(EncodeSummaryTest, AnyPathParsesBack) {
  BatchSummary s = SigningSummary();
  // The path mixes a tab, a carriage return, a control byte, two bytes that are not valid UTF-8,
  // and U+2028.
  const std::string odd = std::string("/a\tb\rc\x01\xff\xfe") + "\u2028end";
  s.failures = {{odd, "r"}};
  const std::string line = EncodeSummary(s);
  // No raw line feed may appear, or the summary would span two NDJSON lines.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(line);
  // Control characters parse back unchanged. Each of the two invalid bytes comes back as U+FFFD,
  // EF BF BD in UTF-8, and U+2028 survives as is.
  EXPECT_EQ(j["failures"][0]["path"], std::string("/a\tb\rc\x01\xef\xbf\xbd\xef\xbf\xbd") + "\u2028end");
  EXPECT_EQ(j["selected"], 3);
}

// The configured status is returned only when HadFailures finds a failed or unsigned file and the
// status is nonzero; otherwise the result is 0.
TEST(ExitStatusForTest, OnlyAConfiguredStatusAndAPartlyFailedRunChangeIt) {
  struct Case {
    const char* name;
    long long failed;
    std::optional<long long> unsigned_count;
    int configured, want;
  };
  const std::vector<Case> cases = {
      {"all_signed", 0, std::nullopt, 4, 0},
      {"one_failed", 1, std::nullopt, 4, 4},
      {"failed_but_off", 3, std::nullopt, 0, 0},
      {"verified_all", 0, 0, 9, 0},
      {"one_unsigned", 0, 1, 9, 9},
      {"unsigned_but_off", 0, 2, 0, 0},
      {"failed_and_unsigned", 2, 2, 255, 255},
  };
  for (const Case& c : cases) {
    BatchSummary s;
    s.selected = 5;
    s.failed = c.failed;
    // succeeded is what is left of the 5 selected after failed and unsigned files, keeping the
    // counts consistent.
    s.succeeded = s.selected - c.failed - c.unsigned_count.value_or(0);
    s.unsigned_count = c.unsigned_count;
    EXPECT_EQ(ExitStatusFor(HadFailures(s), c.configured), c.want) << c.name;
  }
}

TEST(AppendSummaryTest, CreatesWithMode0644AndAppendsWholeLines) {
  test::TempDir dir;
  const std::string path = dir / "runs.ndjson";
  // umask 022 leaves 0644 unchanged, so the mode check matches a file created with 0644.
  const mode_t old_mask = umask(022);
  ASSERT_EQ(AppendSummary(path, SigningSummary()), std::nullopt);
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  BatchSummary second = SigningSummary();
  second.command = "signList";
  ASSERT_EQ(AppendSummary(path, second), std::nullopt);
  const std::string content = test::ReadFile(path);
  // Each call appends its encoded line plus one line feed, in call order.
  EXPECT_EQ(content, EncodeSummary(SigningSummary()) + "\n" + EncodeSummary(second) + "\n");
}

// Whatever the file ends with, the new record is a line of its own and what
// was there stays as it was.
TEST(AppendSummaryTest, TheRecordStartsALineOfItsOwn) {
  // An empty file gets just the record, and a file ending in a line feed keeps it and is followed
  // by the record. A torn last line, including one ending in a carriage return, first gets a line
  // feed.
  const std::string line = EncodeSummary(SigningSummary()) + "\n";
  struct Case {
    const char* name;
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"empty", "", line},
      {"whole_line", "{}\n", "{}\n" + line},
      {"torn_line", "{\"command\":\"sig", "{\"command\":\"sig\n" + line},
      {"carriage_return_last", "{}\r", "{}\r\n" + line},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = dir / "runs.ndjson";
    test::WriteFile(path, c.before);
    ASSERT_EQ(AppendSummary(path, SigningSummary()), std::nullopt) << c.name;
    EXPECT_EQ(test::ReadFile(path), c.after) << c.name;
  }
}

TEST(AppendSummaryTest, FailuresComeBackAsErrors) {
  test::TempDir dir;
  const Status missing = AppendSummary(dir / "no/such/dir/runs.ndjson", SigningSummary());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->text, "report file: open " + (dir / "no/such/dir/runs.ndjson") + ": No such file or directory");
  // Opening a folder as the report file fails at the open step, with the system's message after
  // the path.
  const Status directory = AppendSummary(dir.path(), SigningSummary());
  ASSERT_TRUE(directory.has_value());
  EXPECT_THAT(directory->text, StartsWith("report file: open " + dir.path() + ": "));
}

// A write that stops half-way (here at a file-size limit) leaves the file as
// it was, so no torn line reaches the readers.
TEST(AppendSummaryTest, HalfWrittenLineIsCutOff) {
  test::TempDir dir;
  const std::string path = dir / "runs.ndjson";
  test::WriteFile(path, std::string(100, 'x') + "\n");
  // The child lowers its file-size limit to 150 bytes while the file already holds 101, so the
  // 201-byte record cannot fit. Ignoring SIGXFSZ makes the oversized write return an error instead
  // of killing the child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{150, 150};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Status status = platform::AppendRecord(path, std::string(200, 'y') + "\n", 0644);
    const std::string error = status ? status->text : "";
    // Exit code 3 means the error text starts with "write", the path and ": "; 4 means anything
    // else. _exit skips the test framework's exit handlers in the forked child.
    _exit(error.rfind("write " + path + ": ", 0) == 0 ? 3 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The file still holds only its original 101 bytes, so the part that fit was removed again.
  EXPECT_EQ(test::ReadFile(path), std::string(100, 'x') + "\n");
}

// Two processes appending large lines at once: every line arrives whole.
TEST(AppendSummaryTest, TwoProcessesAtOnceGiveWholeLines) {
  test::TempDir dir;
  const std::string path = dir / "runs.ndjson";
  constexpr int kLines = 100;
  std::vector<pid_t> children;
  // Each child appends 100 large lines to the same file while the other does the same. Each child
  // reports success through its exit code.
  for (int who = 0; who < 2; ++who) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      BatchSummary s = SigningSummary();
      s.command = who == 0 ? "signDir" : "verifyDir";
      s.failures.assign(300, {std::string(700, who == 0 ? 'a' : 'b'), "原因"});  // about 250 KB a line
      bool ok = true;
      for (int i = 0; i < kLines; ++i) ok = ok && !AppendSummary(path, s).has_value();
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(test::ReadFile(path));
  int per_command[2] = {0, 0};
  for (std::string line; std::getline(in, line);) {
    // Passing false as the third argument makes a line that is not JSON come back as discarded
    // instead of throwing. Every line must parse, and each must hold the full 300 failures.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line.substr(0, 200);
    // Any command other than signDir is counted as the second child's.
    const bool first = j["command"] == "signDir";
    ++per_command[first ? 0 : 1];
    ASSERT_EQ(j["failures"].size(), 300u);
    EXPECT_EQ(j["failures"][299]["path"], std::string(700, first ? 'a' : 'b'));
  }
  // Exactly 100 whole lines per command show that no append was lost, split or interleaved with
  // the other child's.
  EXPECT_EQ(per_command[0], kLines);
  EXPECT_EQ(per_command[1], kLines);
}

}  // namespace
}  // namespace qm::report
