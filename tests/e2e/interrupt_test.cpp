// An interrupted signing batch keeps the signatures it already has, and says
// how many; so does a batch whose output goes nowhere.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const char* keys = "";  // configuration lines beyond the service's
  int at_once = 1;        // requests out at the same time under `keys`
  // With reportFile and failureExitStatus set: the interrupt keeps its
  // status, and the batch, which printed no report, writes no line.
  bool report = false;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class Interrupt : public E2E, public ::testing::WithParamInterface<InterruptCase> {};

// The interrupt comes while the batch has as many requests out as it may and
// waits for their replies, which are slow: nothing new can have gone out
// before it, and nothing new goes out after it.
TEST_P(Interrupt, SigningBatchMergesWhatItHasThenStops) {
  const InterruptCase& c = GetParam();
  constexpr int kFiles = 10;
  constexpr std::size_t kQuick = 4;  // requests answered before the interrupt
  std::string list;
  // Two digits: the walk's order is the list's.
  for (int i = 0; i < kFiles; ++i) list += File("tree/f" + std::to_string(10 + i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  std::string keys = c.keys;
  if (c.report) keys += "reportFile: \"" + Path("runs.ndjson") + "\"\nfailureExitStatus: 4\n";
  WriteConfig(1, keys);
  service_.Next({{"delay_ms", 100}, {"count", kQuick}});
  service_.Next({{"delay_ms", 1500}, {"count", 100}});

  const int pid = std::string(c.command) == "signDir" ? Start({"signDir", "-p", Path("tree")})
                                                      : Start({"signList", "--path", Path("list.txt")});
  const std::size_t out = kQuick + static_cast<std::size_t>(c.at_once);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service_.Requests().size() < out && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto records = InterruptAndReadRecords(pid, c.sig);
  // The replies out when the interrupt came are awaited and recorded.
  EXPECT_EQ(service_.Requests().size(), out) << "requests went out after the interrupt";
  ASSERT_EQ(records.size(), out) << test::ReadFile(Path("run.out"));
  // Records keep the order of the selection.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].at(1), Path("tree/f" + std::to_string(10 + i) + ".txt"));
  }
  // Only a run told to keep a report file could have written one.
  if (c.report) {
    EXPECT_FALSE(std::filesystem::exists(test::Local(Path("runs.ndjson"))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupt,
    ::testing::Values(InterruptCase{"sign_dir_ctrl_c", "signDir", SIGINT},
                      InterruptCase{"sign_dir_sigterm", "signDir", SIGTERM},
                      InterruptCase{"sign_list_ctrl_c", "signList", SIGINT},
                      InterruptCase{"sign_list_sigterm", "signList", SIGTERM},
                      // An ssh session that drops, a terminal closed.
                      InterruptCase{"sign_dir_hangup", "signDir", SIGHUP},
                      InterruptCase{"sign_list_hangup", "signList", SIGHUP},
                      InterruptCase{"sign_dir_ctrl_c_with_report", "signDir", SIGINT, "", 1, true},
                      InterruptCase{"sign_list_sigterm_with_report", "signList", SIGTERM, "", 1, true},
                      InterruptCase{"parallel_ctrl_c", "signList", SIGINT, "concurrency: 3\n", 3},
                      InterruptCase{"parallel_sigterm", "signList", SIGTERM, "concurrency: 3\n", 3},
                      InterruptCase{"parallel_hangup", "signList", SIGHUP, "concurrency: 3\n", 3},
                      InterruptCase{"parallel_sign_dir_ctrl_c_with_report", "signDir", SIGINT,
                                    "concurrency: 3\nretries: 1\n", 3, true}),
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
    return std::filesystem::exists(test::Local(DataFile())) ? Records(DataFile()).size() : 0;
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

// Started under nohup, the run keeps ignoring a hang-up and signs the whole
// batch.
TEST_F(E2E, AHangUpThatTheCallerIgnoresLetsTheBatchFinish) {
  std::string list;
  for (int i = 0; i < 4; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  service_.Next({{"delay_ms", 150}, {"count", 100}});

  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &before);
  const int pid = Start({"signList", "--path", Path("list.txt")});
  sigaction(SIGHUP, &before, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service_.Requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGHUP);
  const int wstatus = Wait(pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << test::ReadFile(Path("run.err"));
  EXPECT_EQ(Records(DataFile()).size(), 4u);
}

// A reader that leaves the pipe (`quillmark signDir -p d | head -1`) ends the
// run through a write that fails, never through a signal: what the service
// signed is recorded, and a batch that draws nothing more runs to its end.
struct ClosedPipeCase {
  const char* name;
  const char* command;  // signDir or signList
  bool service_fails;   // every file fails, so the bar never advances
  int status;
  // The second file of the list is a sparse 4 GiB file, digested ahead while
  // the first is signed: the run must not wait for that digest to end.
  bool large_second = false;
};

void PrintTo(const ClosedPipeCase& c, std::ostream* out) { *out << c.name; }

class ClosedPipe : public E2E, public ::testing::WithParamInterface<ClosedPipeCase> {};

TEST_P(ClosedPipe, RecordsWhatTheServiceSigned) {
  const ClosedPipeCase& c = GetParam();
  constexpr std::size_t kFiles = 8;
  std::string list;
  for (std::size_t i = 0; i < kFiles; ++i) {
    if (i == 1 && c.large_second) {
      const std::string big = File("tree/f1.bin", "");
      std::filesystem::resize_file(test::Local(big), 4ull << 30);
      list += big + "\n";
      continue;
    }
    list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  }
  File("list.txt", list);
  if (c.service_fails) {
    service_.Next({{"status", 500}, {"body", "{}"}, {"delay_ms", 50}, {"count", 100}});
  } else {
    service_.Next({{"delay_ms", 100}, {"count", 100}});
  }

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int pid = std::string(c.command) == "signDir" ? Start({"signDir", "-p", Path("tree")}, "run", fds[1])
                                                      : Start({"signList", "--path", Path("list.txt")}, "run", fds[1]);
  close(fds[1]);
  // The first line, as head -1 reads it, then the reader is gone.
  std::string first;
  char byte = 0;
  while (read(fds[0], &byte, 1) == 1 && byte != '\n') first.push_back(byte);
  close(fds[0]);
  // A full digest of 4 GiB takes ten seconds and more here.
  const std::optional<int> waited = c.large_second ? WaitAtMost(pid, std::chrono::seconds(5)) : Wait(pid);
  ASSERT_TRUE(waited.has_value());
  const int wstatus = *waited;

  ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), c.status) << test::ReadFile(Path("run.err"));
  EXPECT_NE(first.find("个"), std::string::npos) << first;
  const std::size_t requests = service_.Requests().size();
  if (c.service_fails) {
    EXPECT_EQ(requests, kFiles);
    EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
    return;
  }
  // The file whose bar could not be drawn is the last one signed, and kept.
  EXPECT_GE(requests, 1u);
  EXPECT_LT(requests, kFiles);
  ASSERT_TRUE(std::filesystem::exists(test::Local(DataFile())));
  EXPECT_EQ(Records(DataFile()).size(), requests);
  EXPECT_EQ(Audit(requests).size(), requests);
}

INSTANTIATE_TEST_SUITE_P(Pipes, ClosedPipe,
                         ::testing::Values(ClosedPipeCase{"sign_dir", "signDir", false, 1},
                                           ClosedPipeCase{"sign_list", "signList", false, 1},
                                           ClosedPipeCase{"sign_dir_every_file_failing", "signDir", true, 0},
                                           ClosedPipeCase{"sign_list_large_file_next", "signList", false, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the process `pid` holds `path` open.
bool HasOpen(int pid, const std::string& path) {
  std::error_code ec;
  for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end;
       fd.increment(ec)) {
    std::error_code link;
    if (std::filesystem::read_symlink(fd->path(), link) == path) return true;
  }
  return false;
}

// An interrupt while a large file is being digested ahead (one request at a
// time) or in the pool (several): the digest is given up, the records of
// the files before it are merged at once.
struct DigestInterruptCase {
  const char* name;
  const char* keys;  // configuration lines
};

void PrintTo(const DigestInterruptCase& c, std::ostream* out) { *out << c.name; }

class InterruptDuringDigest : public E2E, public ::testing::WithParamInterface<DigestInterruptCase> {};

TEST_P(InterruptDuringDigest, MergesWithoutWaitingForTheDigest) {
  const DigestInterruptCase& c = GetParam();
  WriteConfig(1, c.keys);
  const std::string big = File("tree/big.bin", "");
  // Sparse: 4 GiB to digest (seconds of work) without the disk space.
  std::filesystem::resize_file(test::Local(big), 4ull << 30);
  File("list.txt", File("tree/a.txt", "a") + "\n" + File("tree/b.txt", "b") + "\n" + big + "\n");

  const int pid = Start({"signList", "--path", Path("list.txt")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!HasOpen(pid, big) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The replies to the small files (the service answers at once) judged;
  // the digest of the large file goes on for ten seconds and more here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto records = InterruptAndReadRecords(pid, SIGINT, std::chrono::seconds(5));
  // Whatever the service signed is recorded, and nothing of the large file
  // went out.
  const std::size_t requests = service_.Requests().size();
  EXPECT_LE(requests, 2u);
  ASSERT_EQ(records.size(), requests) << test::ReadFile(Path("run.out"));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].at(1), Path(i == 0 ? "tree/a.txt" : "tree/b.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(Digests, InterruptDuringDigest,
                         ::testing::Values(DigestInterruptCase{"one_at_a_time", ""},
                                           DigestInterruptCase{"several_at_once", "concurrency: 3\n"}),
                         [](const auto& info) { return std::string(info.param.name); });


}  // namespace
}  // namespace qm::e2e
