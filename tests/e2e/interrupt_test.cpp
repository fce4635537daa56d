// An interrupted signing batch keeps the signatures it already has, and says
// how many.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

struct InterruptCase {
  const char* name;
  const char* command;  // signDir or signList
  int sig;
  // With reportFile and failureExitStatus set: the interrupt keeps its
  // status, and the batch, which printed no report, writes no line.
  bool report = false;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class Interrupt : public E2E, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(Interrupt, SigningBatchMergesWhatItHasThenStops) {
  const InterruptCase& c = GetParam();
  std::string list;
  for (int i = 0; i < 8; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  if (c.report) WriteConfig(1, "reportFile: \"" + Path("runs.ndjson") + "\"\nfailureExitStatus: 4\n");
  service_.Next({{"delay_ms", 150}, {"count", 100}});

  const int pid = std::string(c.command) == "signDir" ? Start({"signDir", "-p", Path("tree")})
                                                      : Start({"signList", "--path", Path("list.txt")});
  // Wait until the third request is under way: two files are signed by then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service_.Requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto records = InterruptAndReadRecords(pid, c.sig);
  EXPECT_GE(records.size(), 2u) << test::ReadFile(Path("run.out"));
  EXPECT_LT(records.size(), 8u);
  for (const auto& record : records) EXPECT_EQ(record.at(1).substr(0, Path("tree/f").size()), Path("tree/f"));
  EXPECT_FALSE(std::filesystem::exists(Path("runs.ndjson")));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(InterruptCase{"sign_dir_ctrl_c", "signDir", SIGINT},
                                           InterruptCase{"sign_dir_sigterm", "signDir", SIGTERM},
                                           InterruptCase{"sign_list_ctrl_c", "signList", SIGINT},
                                           InterruptCase{"sign_list_sigterm", "signList", SIGTERM},
                                           InterruptCase{"sign_dir_ctrl_c_with_report", "signDir", SIGINT, true},
                                           InterruptCase{"sign_list_sigterm_with_report", "signList", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch interrupted while requests are out, one at a time or several.
struct InFlightCase {
  const char* name;
  const char* command;  // signList or verifyList
  const char* keys;     // configuration keys beyond the service's
  std::size_t out;      // the interrupt comes once the service has seen this many requests
  std::size_t at_once;  // requests out at the same time
};

void PrintTo(const InFlightCase& c, std::ostream* out) { *out << c.name; }

class InterruptInFlight : public E2E, public ::testing::WithParamInterface<InFlightCase> {
 protected:
  static constexpr int kFiles = 12;

  bool Verifying() const { return std::string(GetParam().command) == "verifyList"; }

  // The list of the files, the configuration, and for a verifying batch
  // their records; the service then answers each request after `delay_ms`.
  std::string Prepare(int delay_ms) {
    std::string list;
    for (int i = 0; i < kFiles; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
    File("list.txt", list);
    WriteConfig(1, GetParam().keys);
    if (Verifying()) {
      EXPECT_EQ(Quill({"signList", "--path", Path("list.txt")}).status, 0);
      EXPECT_EQ(syslog_.Receive(kFiles, std::chrono::seconds(5)).size(), static_cast<std::size_t>(kFiles));
      service_.Reset();
    }
    service_.Settings({{"delay_ms", delay_ms}});
    return Path("list.txt");
  }

  // Starts the batch and waits until the service has seen `count` requests.
  int StartAndWaitForRequests(const std::string& list, std::size_t count) {
    const int pid = Start({GetParam().command, "--path", list});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (service_.Requests().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
  }

  // Interrupts the run `pid` and waits for it: it must end with status 130
  // and say so. Returns the number of requests the service saw.
  std::size_t InterruptAndCount(int pid) {
    kill(pid, SIGINT);
    const int wstatus = Wait(pid);
    EXPECT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + SIGINT);
    const std::size_t sent = service_.Requests().size();
    const std::string err = test::ReadFile(Path("run.err"));
    if (Verifying()) {
      EXPECT_EQ(err, "panic: 验签已中断\n");
    } else {
      EXPECT_EQ(err, "panic: 签名已中断，已记录" + std::to_string(RecordCount()) + "个签名\n");
    }
    return sent;
  }

  // The records of the data file; none when the run wrote none.
  std::size_t RecordCount() const {
    return std::filesystem::exists(DataFile()) ? Records(DataFile()).size() : 0;
  }

  // Every audit message of the run that has ended; there must be `expected`.
  std::vector<std::string> AuditOfEndedRun(std::size_t expected) {
    std::vector<std::string> audit = syslog_.Receive(expected + 1, std::chrono::milliseconds(1500));
    EXPECT_EQ(audit.size(), expected);
    return audit;
  }
};

// The service answers every request it was sent: each one ends as exactly one
// outcome, audited as the success it is and, signing, recorded.
TEST_P(InterruptInFlight, RepliesAlreadyAskedForAreJudgedAuditedAndRecorded) {
  const std::string list = Prepare(400);
  const int pid = StartAndWaitForRequests(list, GetParam().out);
  const std::size_t sent = InterruptAndCount(pid);
  EXPECT_GE(sent, GetParam().out);
  EXPECT_LT(sent, static_cast<std::size_t>(kFiles)) << "the batch went on after the interrupt";
  if (!Verifying()) {
    EXPECT_EQ(RecordCount(), sent) << test::ReadFile(Path("run.out"));
  }
  for (const std::string& message : AuditOfEndedRun(sent)) {
    EXPECT_NE(message.find(Verifying() ? "验签成功" : "签名成功"), std::string::npos) << message;
  }
}

// A second interrupt does not wait for replies that are slow to come: the
// requests out fail as given up, and the run ends with what it has.
TEST_P(InterruptInFlight, ASecondInterruptGivesUpTheRequestsOut) {
  const std::string list = Prepare(20000);
  const int pid = StartAndWaitForRequests(list, GetParam().at_once);
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int wstatus = 0;
  if (waitpid(pid, &wstatus, WNOHANG) != 0) {
    FAIL() << "the first interrupt did not wait for the replies: " << test::ReadFile(Path("run.err"));
  }
  const auto second = std::chrono::steady_clock::now();
  const std::size_t sent = InterruptAndCount(pid);
  // The replies would take 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(10));
  EXPECT_EQ(sent, GetParam().at_once);
  if (!Verifying()) {
    EXPECT_EQ(RecordCount(), 0u);
  }
  for (const std::string& message : AuditOfEndedRun(sent)) {
    EXPECT_NE(message.find(Verifying() ? "验签失败" : "签名失败"), std::string::npos) << message;
    EXPECT_NE(message.find("aborted"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, InterruptInFlight,
    ::testing::Values(InFlightCase{"sign_one_at_a_time", "signList", "", 3, 1},
                      InFlightCase{"sign_in_parallel", "signList", "concurrency: 3\n", 6, 3},
                      InFlightCase{"verify_one_at_a_time", "verifyList", "", 3, 1},
                      InFlightCase{"verify_in_parallel", "verifyList", "concurrency: 3\n", 6, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::e2e
