// Batches with `concurrency` and `retries`: several round trips at once, the
// answer to a throttling service, and everything a person or the data file
// sees the same as in a batch that sends one request at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/tcp_peer.h"

namespace qm::e2e {
namespace {

// The data file's records (none without a data file) with their times
// masked, and their signatures too: the service's SM2 signatures differ from
// one signing to the next.
std::vector<std::vector<std::string>> MaskedRecords(const std::string& data_file) {
  if (!std::filesystem::exists(test::Local(data_file))) return {};
  auto records = Records(data_file);
  for (auto& record : records) {
    record.at(0) = "T";
    record.at(2) = record.at(2).empty() ? "" : "S";
  }
  return records;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class Parallel : public E2E {
 protected:
  // A list of `good` files to sign, with a missing file, a directory and a
  // path no record can hold among them.
  std::string MixedList(int good) {
    std::string list;
    for (int i = 0; i < good; ++i) {
      list += File("tree/f" + std::to_string(i) + ".txt", "content " + std::to_string(i)) + "\n";
      if (i == 1) list += Path("tree/missing.txt") + "\n";
      if (i == 3) list += Path("tree") + "\n";
      if (i == 5) list += Path("tree/tab\there.txt") + "\n";
    }
    return File("list.txt", list);
  }

  struct Seen {
    int status;
    std::string screen;
    std::string err;
    std::vector<std::vector<std::string>> records;
  };

  // Runs `args` under a configuration with `extra` keys, from an empty data
  // file unless `keep_data`.
  Seen RunWith(const std::string& extra, const std::vector<std::string>& args, bool keep_data = false) {
    if (!keep_data) std::filesystem::remove(test::Local(DataFile()));
    WriteConfig(1, extra);
    const auto r = Quill(args);
    // The bar's own clock ("[0s:0s]") depends on how busy the machine is.
    const std::string screen = std::regex_replace(Screen(r.out), std::regex(R"(\[\d+s:\d+s\])"), "[t]");
    return Seen{r.status, screen, r.err, MaskedRecords(DataFile())};
  }
};

TEST_F(Parallel, SigningAMixedListGivesTheSequentialReportAndDataFile) {
  const std::string list = MixedList(12);
  const Seen sequential = RunWith("", {"signList", "--path", list});
  ASSERT_EQ(sequential.status, 0) << sequential.screen;
  ASSERT_EQ(sequential.records.size(), 12u);
  ASSERT_NE(sequential.screen.find("成功12个,失败3个"), std::string::npos) << sequential.screen;

  for (const char* keys : {"concurrency: 4\n", "concurrency: 64\nretries: 3\n", "concurrency: 1\nretries: 2\n"}) {
    const Seen parallel = RunWith(keys, {"signList", "--path", list});
    EXPECT_EQ(parallel.status, sequential.status) << keys;
    EXPECT_EQ(parallel.screen, sequential.screen) << keys;
    EXPECT_EQ(parallel.err, sequential.err) << keys;
    EXPECT_EQ(parallel.records, sequential.records) << keys;
  }
}

TEST_F(Parallel, SigningADirectoryMergesRecordsInSelectionOrder) {
  for (int i = 0; i < 20; ++i) File("tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "x");
  const Seen sequential = RunWith("", {"signDir", "-p", Path("tree")});
  ASSERT_EQ(sequential.records.size(), 20u) << sequential.screen;
  // Slow replies for the first requests let later files overtake them.
  service_.Next({{"delay_ms", 200}, {"count", 3}});
  const Seen parallel = RunWith("concurrency: 5\n", {"signDir", "-p", Path("tree")});
  EXPECT_EQ(parallel.screen, sequential.screen);
  EXPECT_EQ(parallel.records, sequential.records);
}

TEST_F(Parallel, VerifyingGivesTheSequentialReport) {
  const std::string list = MixedList(10);
  ASSERT_EQ(RunWith("", {"signList", "--path", list}).status, 0);
  // A signature of another file fails at the service, a deleted file cannot be
  // opened, a recorded directory is refused.
  std::string data = test::ReadFile(DataFile());
  const auto records = Records(DataFile());
  const std::string wrong = records[2][2];
  data.replace(data.find(records[4][2]), records[4][2].size(), wrong);
  data += records[0][0] + "\t" + Path("tree") + "\t" + wrong + "\t\n";
  test::WriteFile(DataFile(), data);
  std::filesystem::remove(test::Local(Path("tree/f7.txt")));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verifySigned"}, std::vector<std::string>{"verifyList", "--path", list}}) {
    // verifySigned drops the records of missing files: every run starts from
    // the same data file.
    test::WriteFile(DataFile(), data);
    const Seen sequential = RunWith("", args, true);
    ASSERT_NE(sequential.screen.find("失败"), std::string::npos) << sequential.screen;
    for (const char* keys : {"concurrency: 3\n", "concurrency: 8\nretries: 1\n"}) {
      test::WriteFile(DataFile(), data);
      const Seen parallel = RunWith(keys, args, true);
      EXPECT_EQ(parallel.status, sequential.status) << args[0] << " " << keys;
      EXPECT_EQ(parallel.screen, sequential.screen) << args[0] << " " << keys;
      EXPECT_EQ(parallel.err, sequential.err) << args[0] << " " << keys;
    }
  }
}

TEST_F(Parallel, EveryFileIsAuditedOnceAndNeverMoreThanTheCapAreInFlight) {
  std::string list;
  for (int i = 0; i < 24; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  service_.Settings({{"delay_ms", 40}});
  service_.ResetCounters();
  const Seen seen = RunWith("concurrency: 3\n", {"signList", "--path", Path("list.txt")});
  ASSERT_EQ(seen.status, 0) << seen.screen;
  EXPECT_EQ(seen.records.size(), 24u);
  const auto counters = service_.Counters();
  EXPECT_EQ(counters.requests, 24);
  EXPECT_LE(counters.max_in_flight, 3);
  EXPECT_GE(counters.max_in_flight, 2) << "the batch never had two requests in flight";
  auto audit = Audit(24);
  EXPECT_EQ(audit.size(), 24u);
  std::sort(audit.begin(), audit.end());
  EXPECT_EQ(std::adjacent_find(audit.begin(), audit.end()), audit.end()) << "a file was audited twice";
}

// One file and scripted replies: how many requests go out, and the outcome.
struct RetryCase {
  const char* name;
  const char* keys;
  int status;         // the scripted reply's status
  int scripted;       // how many requests get it
  long long requests;  // requests the service sees
  bool signed_;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class Retries : public Parallel, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retries, OnlyThrottledRepliesAreResentAndOnlyAsOftenAsConfigured) {
  const RetryCase& c = GetParam();
  const std::string file = File("tree/a.txt", "alpha");
  service_.Next({{"status", c.status}, {"body", "{}"}, {"retry_after", "0"}, {"count", c.scripted}});
  const Seen seen = RunWith(c.keys, {"signDir", "-p", Path("tree")});
  EXPECT_EQ(static_cast<long long>(service_.Requests().size()), c.requests);
  EXPECT_EQ(seen.records.size(), c.signed_ ? 1u : 0u) << seen.screen;
  const int resent = static_cast<int>(c.requests) - 1;
  EXPECT_EQ(CountOf(seen.screen, "level=warning msg=\"" + file + " 服务繁忙(HTTP " + std::to_string(c.status) + ")，0.000s后第"),
            resent)
      << seen.screen;
  EXPECT_NE(seen.screen.find(c.signed_ ? "成功1个,失败0个" : "成功0个,失败1个"), std::string::npos) << seen.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Retries,
    ::testing::Values(RetryCase{"throttled_twice_two_retries", "concurrency: 2\nretries: 2\n", 429, 2, 3, true},
                      RetryCase{"throttled_thrice_two_retries", "concurrency: 2\nretries: 2\n", 429, 3, 3, false},
                      RetryCase{"unavailable_once", "concurrency: 4\nretries: 1\n", 503, 1, 2, true},
                      RetryCase{"retries_without_concurrency", "retries: 1\n", 503, 1, 2, true},
                      RetryCase{"server_error_is_final", "concurrency: 2\nretries: 3\n", 500, 1, 1, false},
                      RetryCase{"no_retries_configured", "concurrency: 2\n", 429, 1, 1, false},
                      RetryCase{"negative_retries", "concurrency: 2\nretries: -2\n", 503, 1, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Parallel, AThrottlingServiceIsWaitedForUntilEveryFileIsSigned) {
  std::string list;
  for (int i = 0; i < 30; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  service_.Settings({{"delay_ms", 30}, {"max_in_flight", 2}, {"retry_after", "0"}});
  service_.ResetCounters();
  const Seen seen = RunWith("concurrency: 8\nretries: 20\n", {"signList", "--path", Path("list.txt")});
  ASSERT_EQ(seen.status, 0) << seen.screen;
  EXPECT_EQ(seen.records.size(), 30u);
  const auto counters = service_.Counters();
  EXPECT_EQ(counters.requests, 30 + counters.throttled);
  EXPECT_EQ(CountOf(seen.screen, " 服务繁忙(HTTP 429)"), counters.throttled);
  EXPECT_NE(seen.screen.find("成功30个,失败0个"), std::string::npos) << seen.screen;
}

// Keys that ask for nothing beyond one request at a time change nothing.
TEST_F(Parallel, KeysAtTheirDefaultsChangeNothing) {
  const std::string list = MixedList(6);
  for (const char* keys : {"concurrency: 0\n", "concurrency: 1\n", "concurrency: -5\n", "retries: 0\n",
                           "retries: -1\nconcurrency: 1\n", "concurrency:\nretries: ~\n"}) {
    // A throttled reply stays the failure it is today.
    service_.Next({{"status", 429}, {"body", "{}"}, {"count", 1}});
    const Seen seen = RunWith(keys, {"signList", "--path", list});
    service_.Next({{"status", 429}, {"body", "{}"}, {"count", 1}});
    const Seen again = RunWith("", {"signList", "--path", list});
    EXPECT_EQ(seen.status, again.status) << keys;
    EXPECT_EQ(seen.screen, again.screen) << keys;
    EXPECT_EQ(seen.err, again.err) << keys;
    EXPECT_EQ(seen.records, again.records) << keys;
    EXPECT_NE(seen.screen.find("成功5个,失败4个"), std::string::npos) << keys << seen.screen;
  }
}

// While a large file is digested, the replies to the requests already out
// are taken in: none of them runs out of time. And each record bears the time
// its file's turn began, before its digest, so the large file's is not later
// than those of the files the batch went on with meanwhile.
TEST_F(Parallel, RepliesArriveInTimeWhileALargeFileIsDigested) {
  std::string list;
  for (const char* name : {"a", "b"}) list += File("tree/" + std::string(name) + ".txt", name) + "\n";
  const std::string large = File("tree/large.bin", "");
  // Sparse: digesting it takes seconds, longer than the time-out below.
  std::filesystem::resize_file(test::Local(large), std::uintmax_t{1} << 30);
  list += large + "\n";
  for (const char* name : {"c", "d"}) list += File("tree/" + std::string(name) + ".txt", name) + "\n";
  File("list.txt", list);
  timeout_sec_ = 1;
  WriteConfig(1, "concurrency: 4\n");

  const auto r = Quill({"signList", "--path", Path("list.txt")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(Screen(r.out).find("成功5个,失败0个"), std::string::npos) << Screen(r.out);
  const auto records = Records(DataFile());
  ASSERT_EQ(records.size(), 5u) << test::ReadFile(DataFile());
  // Records keep the list's order: the large file is the third, and the
  // timestamps ("2006.01.02 15:04:05") compare as texts.
  ASSERT_EQ(records[2].at(1), large);
  EXPECT_LE(records[2].at(0), records[3].at(0));
  EXPECT_LE(records[2].at(0), records[4].at(0));
}

// Connections that fill the queue of the listener on `port`, so that a
// further connection attempt hangs as one to an unreachable host does.
std::vector<int> FillQueue(int port) {
  std::vector<int> fillers;
  for (int i = 0; i < 16; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    pollfd connected{fd, POLLOUT, 0};
    if (poll(&connected, 1, 200) != 1) {
      close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  return fillers;
}

// An audit message that waits for a TCP collector which has gone away does
// not cost the replies that arrive meanwhile.
TEST_F(Parallel, RepliesArriveInTimeWhileAnAuditMessageWaitsForTheCollector) {
  test::TcpListener collector(0, 0);
  std::string list;
  for (int i = 0; i < 6; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  with_syslog_ = false;
  timeout_sec_ = 1;
  WriteConfig(1, "concurrency: 4\nsyslogTransport: tcp\nsyslogAddress: \"" + collector.address() + "\"\n");
  // The first reply comes while the others are still awaited.
  service_.Next({{"delay_ms", 400}});
  service_.Next({{"delay_ms", 800}, {"count", 3}});

  const int pid = Start({"signList", "--path", Path("list.txt")});
  // The collector takes the run's connection, then goes: the connection
  // closes, and a new one hangs until the writer gives up on it.
  test::TcpConnection connection = collector.Accept(std::chrono::seconds(10));
  const bool accepted = connection.valid();
  const std::vector<int> fillers = FillQueue(collector.port());
  connection.Close();
  const int wstatus = Wait(pid);
  for (const int fd : fillers) close(fd);

  ASSERT_TRUE(accepted) << "the run never connected to the collector";
  ASSERT_FALSE(fillers.empty()) << "the collector's queue took no connection";
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  const std::string screen = Screen(test::ReadFile(Path("run.out")));
  EXPECT_NE(screen.find("成功6个,失败0个"), std::string::npos) << screen;
}

struct InterruptCase {
  const char* name;
  int sig;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class ParallelInterrupt : public E2E, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(ParallelInterrupt, MergesWhatFinishedAndSaysHowMany) {
  const InterruptCase& c = GetParam();
  std::string list;
  for (int i = 0; i < 16; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  WriteConfig(1, "concurrency: 3\n");
  service_.Settings({{"delay_ms", 200}});
  service_.ResetCounters();
  const int pid = Start({"signList", "--path", Path("list.txt")});
  // Three answered and three more under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service_.Counters().requests < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto records = InterruptAndReadRecords(pid, c.sig);
  EXPECT_GE(records.size(), 3u) << test::ReadFile(Path("run.out"));
  EXPECT_LT(records.size(), 16u);
  // Nothing new went out after the interrupt.
  EXPECT_LT(service_.Counters().requests, 16);
  // Records keep the order of the list.
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto number = [](const std::string& path) {
      return std::stoi(path.substr(path.rfind('f') + 1));
    };
    EXPECT_LT(number(records[i - 1].at(1)), number(records[i].at(1)));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ParallelInterrupt,
                         ::testing::Values(InterruptCase{"ctrl_c", SIGINT}, InterruptCase{"sigterm", SIGTERM},
                                           InterruptCase{"hangup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::e2e
