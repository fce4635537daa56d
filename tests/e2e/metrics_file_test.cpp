// The metrics file end to end: what runs of several commands leave in it,
// checked by Prometheus' own parser (promtool), an interrupted batch, a
// damaged file, and runs at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

// family -> command -> value, read strictly: a line that is neither a
// comment nor one sample with a command label fails the test.
using Series = std::map<std::string, std::map<std::string, std::string>>;

Series ReadSeries(const std::string& text) {
  Series series;
  std::istringstream in(text);
  static const std::regex sample(R"re(^(quillmark_[a-z_]+)\{command="([A-Za-z]+)"\} ([0-9.]+)$)re");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# HELP quillmark_") || line.starts_with("# TYPE quillmark_")) continue;
    if (std::regex_match(line, m, sample)) {
      series[m[1]][m[2]] = m[3];
    } else {
      ADD_FAILURE() << "not a line of the metrics file: " << line;
    }
  }
  return series;
}

// promtool's verdict on `path`: its exit status and what it said.
test::RunResult Promtool(const std::string& path) {
  test::RunOptions options;
  options.stdin_text = test::ReadFile(path);
  return test::Run({"promtool", "check", "metrics"}, options);
}

class MetricsFile : public E2E {
 protected:
  MetricsFile() { WriteConfig(1, "metricsFile: \"" + Metrics() + "\"\n"); }
  std::string Metrics() const { return Path("quillmark.prom"); }
  Series Read() const { return ReadSeries(test::ReadFile(Metrics())); }
};

TEST_F(MetricsFile, EveryCommandKeepsItsSeriesAndPromtoolAcceptsThem) {
  const auto a = File("tree/a.txt", "a");
  File("tree/b.txt", "b");
  const auto list = File("sign.txt", a + "\n" + Path("tree/gone.txt") + "\n");
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(Quill({"signDir", "-p", Path("tree")}).status, 0);
  ASSERT_EQ(Quill({"signList", "--path", list}).status, 0);
  File("tree/b.txt", "b, changed");
  File("tree/c.txt", "never signed");
  ASSERT_EQ(Quill({"verifyDir", "-p", Path("tree")}).status, 0);
  ASSERT_EQ(Quill({"list"}).status, 0);
  // An error: no such file to sign.
  ASSERT_EQ(Quill({"signOne", "-p", Path("missing.txt")}).status, 1);
  const auto after = std::chrono::system_clock::now();

  const test::RunResult checked = Promtool(Metrics());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err << test::ReadFile(Metrics());

  const Series series = Read();
  using Row = std::map<std::string, std::string>;
  EXPECT_EQ(series.at("quillmark_last_run_selected_files"),
            (Row{{"list", "0"}, {"signDir", "2"}, {"signList", "2"}, {"signOne", "1"}, {"verifyDir", "3"}}));
  EXPECT_EQ(series.at("quillmark_last_run_succeeded_files"),
            (Row{{"list", "0"}, {"signDir", "2"}, {"signList", "1"}, {"signOne", "0"}, {"verifyDir", "1"}}));
  EXPECT_EQ(series.at("quillmark_last_run_failed_files"),
            (Row{{"list", "0"}, {"signDir", "0"}, {"signList", "1"}, {"signOne", "1"}, {"verifyDir", "1"}}));
  EXPECT_EQ(series.at("quillmark_last_run_unsigned_files"), (Row{{"verifyDir", "1"}}));
  EXPECT_EQ(series.at("quillmark_last_run_completed"),
            (Row{{"list", "1"}, {"signDir", "1"}, {"signList", "1"}, {"signOne", "0"}, {"verifyDir", "1"}}));
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  };
  double previous = 0;
  for (const char* command : {"signDir", "signList", "verifyDir", "list", "signOne"}) {
    SCOPED_TRACE(command);
    const double end = std::stod(series.at("quillmark_last_run_end_timestamp_seconds").at(command));
    EXPECT_GE(end, seconds(before) - 0.001);
    EXPECT_LE(end, seconds(after) + 0.001);
    EXPECT_GE(end, previous);  // in the order they ran
    previous = end;
    const double duration = std::stod(series.at("quillmark_last_run_duration_seconds").at(command));
    EXPECT_GE(duration, 0);
    EXPECT_LT(duration, std::chrono::duration<double>(after - before).count());
  }
}

// The configuration-driven directory form runs a batch per directory: the
// run's series add them up.
TEST_F(MetricsFile, BatchesOfOneRunAddUp) {
  File("one/a.txt", "a");
  File("two/b.txt", "b");
  File("two/c.txt", "c");
  WriteConfig(1, "metricsFile: \"" + Metrics() + "\"\nsignDir:\n  - directory: \"" + Path("one") +
                     "\"\n    regexps: \"\"\n  - directory: \"" + Path("two") + "\"\n    regexps: \"\"\n");
  ASSERT_EQ(Quill({"signDir"}).status, 0);
  const Series series = Read();
  EXPECT_EQ(series.at("quillmark_last_run_selected_files").at("signDir"), "3");
  EXPECT_EQ(series.at("quillmark_last_run_succeeded_files").at("signDir"), "3");
}

// A verifySigned that cannot read its data file ends on an error: monitoring
// sees that it did not complete.
TEST_F(MetricsFile, ARunEndedByAnErrorIsNotCompleted) {
  ASSERT_EQ(Quill({"verifySigned"}).status, 1);
  const Series series = Read();
  EXPECT_EQ(series.at("quillmark_last_run_completed").at("verifySigned"), "0");
  EXPECT_EQ(series.at("quillmark_last_run_selected_files").at("verifySigned"), "0");
}

// A file that is no metrics file (damaged, or another program's) gives up
// only its unreadable lines, with a log line that says so.
TEST_F(MetricsFile, DamagedLinesAreLeftOutWithALogLine) {
  const auto a = File("a.txt", "a");
  test::WriteFile(Metrics(),
                  "# HELP old text\nquillmark_last_run_failed_files{command=\"verifySigned\"} 2\n"
                  "quillmark_last_run_selected_files{command=\"verifySig");
  const auto r = Quill({"signOne", "-p", a});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(Screen(r.out).find("level=error msg=\"metrics file: " + Metrics() + ": left out 1 unreadable lines\""),
            std::string::npos)
      << r.out;
  const Series series = Read();
  EXPECT_EQ(series.at("quillmark_last_run_failed_files"),
            (std::map<std::string, std::string>{{"signOne", "0"}, {"verifySigned", "2"}}));
  EXPECT_EQ(series.at("quillmark_last_run_selected_files").count("verifySigned"), 0u);
  EXPECT_EQ(Promtool(Metrics()).status, 0) << test::ReadFile(Metrics());
}

// A folder that does not exist: the run goes on and ends as it would
// without the key, with an error line.
TEST_F(MetricsFile, AFileThatCannotBeWrittenIsLogged) {
  const auto a = File("a.txt", "a");
  WriteConfig(1, "metricsFile: \"" + Path("missing/q.prom") + "\"\n");
  const auto r = Quill({"signOne", "-p", a});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("level=error msg=\"metrics file: open "), std::string::npos) << r.out;
  EXPECT_EQ(Records(DataFile()).size(), 1u);
}

// Without the key a run writes no metrics file, no lock and no temporary
// file anywhere (an empty name would have made ".lock" in the working folder).
TEST_F(MetricsFile, NoKeyNoFile) {
  WriteConfig(1);
  const auto a = File("a.txt", "a");
  ASSERT_EQ(Quill({"signOne", "-p", a}).status, 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::Local(Path("")))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".prom") == std::string::npos && name != ".lock" && name.find(".tmp-") == std::string::npos)
        << name;
  }
}

// Two commands run at once, again and again, while the file is read: every
// read is a whole file, and each round leaves both commands' series.
TEST_F(MetricsFile, RunsAtOnceNeverTearOrDropASeries) {
  std::string list;
  for (int i = 0; i < 6; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  const auto list_file = File("list.txt", list);
  ASSERT_EQ(Quill({"signList", "--path", list_file}).status, 0);
  std::filesystem::remove(test::Local(Metrics()));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int sign = Start({"signList", "--path", list_file}, "sign");
    const int verify = Start({"verifyList", "--path", list_file}, "verify");
    int ended = 0;
    int statuses[2] = {-1, -1};
    while (ended < 2) {
      for (int i = 0; i < 2; ++i) {
        int wstatus = 0;
        if (statuses[i] == -1 && waitpid(i == 0 ? sign : verify, &wstatus, WNOHANG) > 0) {
          statuses[i] = wstatus;
          ++ended;
        }
      }
      // Missing only until the first run renames its file into place.
      std::ifstream in(test::Local(Metrics()), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!text.empty()) {
        ASSERT_EQ(text.back(), '\n') << text;
        ReadSeries(text);
      }
    }
    for (const int wstatus : statuses) ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    const Series series = Read();
    EXPECT_EQ(series.at("quillmark_last_run_succeeded_files"),
              (std::map<std::string, std::string>{{"signList", "6"}, {"verifyList", "6"}}));
    std::filesystem::remove(test::Local(Metrics()));
  }
}

// The two runs above would keep both series without the lock when their
// rewrites happen not to meet; this shows that a run reads the file only
// once it holds the lock, so what another holder wrote meanwhile is kept.
TEST_F(MetricsFile, RunReadsTheFileOnlyUnderTheLock) {
  const auto a = File("a.txt", "a");
  const int held = ::open(test::Local(Metrics() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const int pid = Start({"signOne", "-p", a});
  const bool waited = test::WaitUntilBlockedOnALock(pid);
  test::WriteFile(Metrics(), "quillmark_last_run_completed{command=\"verifySigned\"} 1\n");
  ::close(held);
  const int wstatus = Wait(pid);
  EXPECT_TRUE(waited) << "the run never waited for the metrics file's lock";
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus << test::ReadFile(Path("run.out"));
  EXPECT_EQ(Read().at("quillmark_last_run_completed"),
            (std::map<std::string, std::string>{{"signOne", "1"}, {"verifySigned", "1"}}));
}

// An interrupted batch leaves what it did before the interrupt, marked as
// not completed.
TEST_F(MetricsFile, AnInterruptedBatchIsWrittenAsNotCompleted) {
  std::string list;
  for (int i = 0; i < 8; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  const auto list_file = File("list.txt", list);
  service_.Next({{"delay_ms", 150}, {"count", 100}});
  const int pid = Start({"signList", "--path", list_file});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service_.Requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto records = InterruptAndReadRecords(pid, SIGINT);
  ASSERT_GE(records.size(), 2u);
  const Series series = Read();
  EXPECT_EQ(series.at("quillmark_last_run_completed").at("signList"), "0");
  EXPECT_EQ(series.at("quillmark_last_run_selected_files").at("signList"), "8");
  EXPECT_EQ(series.at("quillmark_last_run_succeeded_files").at("signList"), std::to_string(records.size()));
  EXPECT_EQ(series.at("quillmark_last_run_failed_files").at("signList"), "0");
  EXPECT_EQ(Promtool(Metrics()).status, 0) << test::ReadFile(Metrics());
}

}  // namespace
}  // namespace qm::e2e
