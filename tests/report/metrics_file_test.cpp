// The metrics file: the exact exposition text, how the series of other
// commands survive a run, what becomes of a damaged file, and replacing the
// file on disk.
#include "report/metrics_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qm::report {
namespace {

namespace fs = std::filesystem;

// Ended 2026-03-07 01:02:03.045 UTC after 2.5 s.
RunMetrics Verification() {
  // A finished verifySigned run whose 5 selected files split into 3 succeeded, 1 failed and 1
  // unsigned. Each count becomes one sample in kVerificationOnly.
  RunMetrics m;
  m.command = "verifySigned";
  // from_time_t gives whole seconds. The added 45 ms shows as the ".045" fraction of the
  // end-timestamp sample.
  m.end = WallClock::from_time_t(1772845323) + std::chrono::milliseconds(45);
  // 2500 ms is written as "2.500" seconds, with three decimals.
  m.duration = std::chrono::milliseconds(2500);
  m.selected = 5;
  m.succeeded = 3;
  m.failed = 1;
  m.unsigned_count = 1;
  m.completed = true;
  return m;
}

// A signDir run that did not complete and leaves failed and unsigned_count unset. Merged, it shows
// completed 0 and failed 0, and it adds no unsigned sample.
RunMetrics Signing() {
  RunMetrics m;
  m.command = "signDir";
  m.end = WallClock::from_time_t(1772800000);
  // 1500 µs is 0.0015 s, which the merged text writes as "0.002".
  m.duration = std::chrono::microseconds(1500);
  m.selected = 2;
  m.succeeded = 2;
  m.completed = false;
  return m;
}

// The whole text after a first run. Each of the seven families has a HELP line, a TYPE line
// marking it a gauge, and one sample labelled with the command, in this fixed family order.
const std::string kVerificationOnly =
    "# HELP quillmark_last_run_end_timestamp_seconds When the last run of the command ended, in seconds since "
    "1970-01-01 UTC.\n"
    "# TYPE quillmark_last_run_end_timestamp_seconds gauge\n"
    "quillmark_last_run_end_timestamp_seconds{command=\"verifySigned\"} 1772845323.045\n"
    "# HELP quillmark_last_run_duration_seconds How long the last run of the command took.\n"
    "# TYPE quillmark_last_run_duration_seconds gauge\n"
    "quillmark_last_run_duration_seconds{command=\"verifySigned\"} 2.500\n"
    "# HELP quillmark_last_run_completed 1 when the last run of the command ran to its end, 0 when an error or an "
    "interrupt ended it early.\n"
    "# TYPE quillmark_last_run_completed gauge\n"
    "quillmark_last_run_completed{command=\"verifySigned\"} 1\n"
    "# HELP quillmark_last_run_selected_files Files the last run of the command selected.\n"
    "# TYPE quillmark_last_run_selected_files gauge\n"
    "quillmark_last_run_selected_files{command=\"verifySigned\"} 5\n"
    "# HELP quillmark_last_run_succeeded_files Files the last run of the command signed or verified.\n"
    "# TYPE quillmark_last_run_succeeded_files gauge\n"
    "quillmark_last_run_succeeded_files{command=\"verifySigned\"} 3\n"
    "# HELP quillmark_last_run_failed_files Files whose signing or verification failed in the last run of the "
    "command.\n"
    "# TYPE quillmark_last_run_failed_files gauge\n"
    "quillmark_last_run_failed_files{command=\"verifySigned\"} 1\n"
    "# HELP quillmark_last_run_unsigned_files Files the last run of a verification command found without a signature "
    "record.\n"
    "# TYPE quillmark_last_run_unsigned_files gauge\n"
    "quillmark_last_run_unsigned_files{command=\"verifySigned\"} 1\n";

// With no earlier text the output is exactly kVerificationOnly, and nothing counts as dropped.
TEST(MergeMetricsTest, FirstRunExactly) {
  const MergedMetrics merged = MergeMetrics("", Verification());
  EXPECT_EQ(merged.text, kVerificationOnly);
  EXPECT_EQ(merged.dropped_lines, 0);
}

// The samples of one family, in the order the text lists them.
std::vector<std::string> Samples(const std::string& text, const std::string& family) {
  // Collects the rest of every line that starts with the family name followed directly by "{". The
  // leading line feed limits matches to line starts, so a sample on the very first line is not
  // found. The brace keeps HELP and TYPE lines out, since a space follows the name there.
  std::vector<std::string> samples;
  std::size_t at = 0;
  while ((at = text.find("\n" + family + "{", at)) != std::string::npos) {
    const std::size_t end = text.find('\n', at + 1);
    // The result starts at the brace, e.g. {command="signDir"} 2. If no line feed follows, end is
    // npos and the substring runs to the end of the text.
    samples.push_back(text.substr(at + 1 + family.size(), end - at - 1 - family.size()));
    at = end;
  }
  return samples;
}

TEST(MergeMetricsTest, OtherCommandsKeptThisOneReplaced) {
  const std::string after_verify = MergeMetrics("", Verification()).text;
  const std::string both = MergeMetrics(after_verify, Signing()).text;
  // Ordered by command; a signing run has no unsigned count.
  EXPECT_EQ(Samples(both, "quillmark_last_run_selected_files"),
            (std::vector<std::string>{"{command=\"signDir\"} 2", "{command=\"verifySigned\"} 5"}));
  // The signDir run did not complete, so its completed sample is 0, beside verifySigned's 1.
  EXPECT_EQ(Samples(both, "quillmark_last_run_completed"),
            (std::vector<std::string>{"{command=\"signDir\"} 0", "{command=\"verifySigned\"} 1"}));
  EXPECT_EQ(Samples(both, "quillmark_last_run_duration_seconds"),
            (std::vector<std::string>{"{command=\"signDir\"} 0.002", "{command=\"verifySigned\"} 2.500"}));
  EXPECT_EQ(Samples(both, "quillmark_last_run_unsigned_files"),
            (std::vector<std::string>{"{command=\"verifySigned\"} 1"}));
  // Every family's HELP and TYPE once, however many runs merged it.
  EXPECT_EQ(MergeMetrics(both, Signing()).text, both);
  // Merging the same run again gave identical text, and after two runs the seven families still
  // carry exactly one HELP line each.
  std::size_t helps = 0;
  // Incrementing at after each hit moves past it, so the next find does not count the same line
  // again.
  for (std::size_t at = 0; (at = both.find("# HELP ", at)) != std::string::npos; ++at) ++helps;
  EXPECT_EQ(helps, 7u);

  // Replacing verifySigned with a run that has no unsigned count removes the old unsigned sample.
  // signDir has none either, so the whole family disappears, including its HELP and TYPE lines.
  RunMetrics again = Verification();
  again.failed = 0;
  again.unsigned_count.reset();  // ended before its lookup: no count, and no old one left standing
  const std::string replaced = MergeMetrics(both, again).text;
  // verifySigned's new failed count of 0 replaces its earlier 1, while signDir's sample stays.
  EXPECT_EQ(Samples(replaced, "quillmark_last_run_failed_files"),
            (std::vector<std::string>{"{command=\"signDir\"} 0", "{command=\"verifySigned\"} 0"}));
  EXPECT_EQ(replaced.find("quillmark_last_run_unsigned_files"), std::string::npos) << replaced;
}

// Each damaged line is left out and counted once in dropped_lines, while the valid signList line
// beside it survives.
TEST(MergeMetricsTest, DamagedLinesAreLeftOutAndCounted) {
  const std::string kept = "quillmark_last_run_selected_files{command=\"signList\"} 7\n";
  struct Case {
    const char* name;
    std::string line;
  };
  // The cases cover a sample cut in its value or label and a value that is not a number. They also
  // cover a family outside the seven, a label other than command alone, an escaped quote inside
  // the label value, and bytes that are not text.
  const Case cases[] = {
      {"torn_value", "quillmark_last_run_failed_files{command=\"signList\"} "},
      {"torn_label", "quillmark_last_run_failed_files{comm"},
      {"value_no_number", "quillmark_last_run_failed_files{command=\"signList\"} many"},
      {"unknown_family", "quillmark_files{command=\"signList\"} 1"},
      {"other_label", "quillmark_last_run_failed_files{job=\"signList\"} 1"},
      {"second_label", "quillmark_last_run_failed_files{command=\"signList\",host=\"a\"} 1"},
      {"label_quote_inside", "quillmark_last_run_failed_files{command=\"a\\\"b\"} 1"},
      {"binary", std::string("\x01\xff", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input adds a foreign HELP comment and an empty line around the damaged one.
    // dropped_lines is still 1, so comments and empty lines are discarded without being counted.
    const MergedMetrics merged = MergeMetrics("# HELP x y\n" + kept + c.line + "\n\n", Signing());
    EXPECT_EQ(merged.dropped_lines, 1);
    EXPECT_NE(merged.text.find(kept), std::string::npos) << merged.text;
    EXPECT_EQ(merged.text.find(c.line + "\n"), std::string::npos) << merged.text;
    // Old HELP lines are not carried over; HELP lines come only from the families being written.
    EXPECT_EQ(merged.text.find("# HELP x"), std::string::npos);
  }
  // A last line without its line feed, and CR LF lines, are read as lines.
  const MergedMetrics crlf = MergeMetrics("quillmark_last_run_failed_files{command=\"signList\"} 3\r\n" + kept.substr(0, kept.size() - 1), Signing());
  EXPECT_EQ(crlf.dropped_lines, 0);
  // The signList failed sample, read from a CR LF line, keeps its 3 and sorts after signDir's
  // fresh 0.
  EXPECT_EQ(Samples(crlf.text, "quillmark_last_run_failed_files"),
            (std::vector<std::string>{"{command=\"signDir\"} 0", "{command=\"signList\"} 3"}));
  // Index 1, because signDir's selected sample sorts first.
  EXPECT_EQ(Samples(crlf.text, "quillmark_last_run_selected_files")[1], "{command=\"signList\"} 7");
}

// Each test gets a fresh temporary folder. Path joins a name onto it, and Names lists its entries
// sorted, so expected lists are in byte order.
class WriteMetricsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (fs::path(dir_.path()) / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TempDir dir_;
};

TEST_F(WriteMetricsTest, NewFileReadableByTheExporterWhateverTheUmask) {
  // Under umask 077, bits normally granted to group and others would be masked off, so the 0644
  // below shows the mode does not follow the umask. The umask is restored before any ASSERT can
  // return early.
  const mode_t old = umask(077);
  const Expected<int> written = WriteMetrics(Path("q.prom"), Verification());
  umask(old);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(*written, 0);
  EXPECT_EQ(test::ReadFile(Path("q.prom")), kVerificationOnly);
  struct stat st {};
  ASSERT_EQ(stat(Path("q.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the file and its lock: no temporary file stays behind.
  EXPECT_EQ(Names(), (std::vector<std::string>{"q.prom", "q.prom.lock"}));
}

// Writing through a symlink replaces the target's content, keeps the link and the target's 0640
// mode, and puts the lock file beside the target, not the link.
TEST_F(WriteMetricsTest, ExistingModeKeptAndLinkFollowed) {
  fs::create_directory(Path("real"));
  test::WriteFile(Path("real/q.prom"), "");
  ASSERT_EQ(chmod(Path("real/q.prom").c_str(), 0640), 0);
  fs::create_symlink(Path("real/q.prom"), Path("link.prom"));
  ASSERT_TRUE(WriteMetrics(Path("link.prom"), Verification()));
  EXPECT_TRUE(fs::is_symlink(Path("link.prom")));
  EXPECT_EQ(test::ReadFile(Path("real/q.prom")), kVerificationOnly);
  struct stat st {};
  ASSERT_EQ(stat(Path("real/q.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(fs::exists(Path("real/q.prom.lock")));
}

TEST_F(WriteMetricsTest, FailuresNameTheFileAndChangeNothing) {
  // A file that exists but cannot be read is not replaced: its other series
  // would be lost.
  fs::create_directory(Path("dir.prom"));
  // A folder at the file's path fails at the read step, and it is still a folder afterwards.
  const Expected<int> unreadable = WriteMetrics(Path("dir.prom"), Signing());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text.rfind("metrics file: read " + Path("dir.prom") + ": ", 0), 0u)
      << unreadable.error().text;
  EXPECT_TRUE(fs::is_directory(Path("dir.prom")));

  // With the parent folder missing, the first step to fail is opening the lock file, whose path is
  // the file's path plus ".lock".
  const Expected<int> no_folder = WriteMetrics(Path("missing/q.prom"), Signing());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text, "metrics file: open " + Path("missing/q.prom.lock") + ": No such file or directory");
  // The folder listing afterwards holds only dir.prom and the lock made for it, so the
  // missing-folder case created nothing.
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir.prom", "dir.prom.lock"}));
}

}  // namespace
}  // namespace qm::report
