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

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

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

// The digest a request carries (its b64Data).
std::string DigestOf(const test::ServedRequest& request) {
  return nlohmann::json::parse(request.body).at("b64Data").get<std::string>();
}

// `size` bytes that compress to nothing and repeat nowhere.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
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

  // Every audit message that has arrived (all of a run that has ended), as
  // the results given for each file.
  std::map<std::string, std::vector<std::string>> AuditByFile() {
    std::map<std::string, std::vector<std::string>> results;
    for (const std::string& datagram : syslog_.Drain()) {
      const auto json = datagram.find(": {");
      if (json == std::string::npos) {
        ADD_FAILURE() << "not an audit message: " << datagram;
        continue;
      }
      const nlohmann::json message = nlohmann::json::parse(datagram.substr(json + 2));
      results[message.at("File").get<std::string>()].push_back(message.at("Result").get<std::string>());
    }
    return results;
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
  // Each file's content is its name, so that a request tells its file.
  std::map<std::string, std::string> file_of_digest;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    file_of_digest[Sm3Base64(name)] = File(name, name);
  }
  const Seen sequential = RunWith("", {"signDir", "-p", Path("tree")});
  ASSERT_EQ(sequential.records.size(), 20u) << sequential.screen;
  std::map<std::string, std::size_t> place;  // selection order: the sequential run's
  for (std::size_t i = 0; i < sequential.records.size(); ++i) place[sequential.records[i].at(1)] = i;

  service_.Reset();
  // A slow reply to the first request lets the later files overtake it.
  service_.Next({{"delay_ms", 600}, {"count", 1}});
  const Seen parallel = RunWith("concurrency: 5\n", {"signDir", "-p", Path("tree")});
  EXPECT_EQ(parallel.screen, sequential.screen);
  EXPECT_EQ(parallel.records, sequential.records);

  std::vector<test::ServedRequest> served = service_.Served();
  ASSERT_EQ(served.size(), 20u);
  std::sort(served.begin(), served.end(), [](const auto& a, const auto& b) { return a.answered < b.answered; });
  std::vector<std::size_t> answered;
  for (const auto& request : served) answered.push_back(place.at(file_of_digest.at(DigestOf(request))));
  EXPECT_FALSE(std::is_sorted(answered.begin(), answered.end())) << "no file was answered before an earlier one";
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

// Several requests at once in every batch command, each file's digest sent
// once (large files too, digested on the pool's threads) and each file
// audited once with its outcome.
struct OverlapCase {
  const char* name;
  const char* command;
  bool large;  // among small files, some of 1 to 5 MiB, well above what is digested inline
};

void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

class Overlap : public Parallel, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(Overlap, RequestsOverlapAndEveryFileIsSentAndAuditedOnce) {
  const OverlapCase& c = GetParam();
  const std::string command = c.command;
  const bool signing = command.starts_with("sign");
  const int files = c.large ? 9 : 24;
  std::map<std::string, std::string> digests;  // file -> its digest, from OpenSSL
  std::string list;
  for (int i = 0; i < files; ++i) {
    const std::string content = c.large && i % 3 == 1 ? RandomBytes((std::size_t{1} << 20) * (1 + 2 * (i / 3)), i)
                                                      : "content " + std::to_string(i);
    const std::string path = File("tree/f" + std::to_string(100 + i) + ".bin", content);
    digests[path] = Sm3Base64(content);
    list += path + "\n";
  }
  File("list.txt", list);
  if (!signing) {
    ASSERT_EQ(RunWith("", {"signList", "--path", Path("list.txt")}).records.size(), static_cast<std::size_t>(files));
    syslog_.Drain();
    service_.Reset();
  }
  service_.Settings({{"delay_ms", 40}});
  service_.ResetCounters();
  std::vector<std::string> args{c.command};
  if (command.ends_with("List")) args.insert(args.end(), {"--path", Path("list.txt")});
  if (command.ends_with("Dir")) args.insert(args.end(), {"-p", Path("tree")});
  const Seen seen = RunWith("concurrency: 3\n", args, !signing);
  ASSERT_EQ(seen.status, 0) << seen.screen;
  EXPECT_NE(seen.screen.find("成功" + std::to_string(files) + "个,失败0个"), std::string::npos) << seen.screen;
  if (signing) {
    EXPECT_EQ(seen.records.size(), static_cast<std::size_t>(files));
  }

  const auto counters = service_.Counters();
  EXPECT_LE(counters.max_in_flight, 3);
  EXPECT_GE(counters.max_in_flight, 2) << "the batch never had two requests in flight";
  std::multiset<std::string> sent, expected;
  for (const auto& request : service_.Served()) sent.insert(DigestOf(request));
  for (const auto& [path, digest] : digests) expected.insert(digest);
  EXPECT_EQ(sent, expected);

  std::map<std::string, std::vector<std::string>> want;
  for (const auto& [path, digest] : digests) want[path] = {signing ? "签名成功" : "验签成功"};
  EXPECT_EQ(AuditByFile(), want);
}

INSTANTIATE_TEST_SUITE_P(Commands, Overlap,
                         ::testing::Values(OverlapCase{"sign_list", "signList", false},
                                           OverlapCase{"sign_dir", "signDir", false},
                                           OverlapCase{"verify_list", "verifyList", false},
                                           OverlapCase{"verify_dir", "verifyDir", false},
                                           OverlapCase{"verify_signed", "verifySigned", false},
                                           OverlapCase{"sign_dir_large", "signDir", true},
                                           OverlapCase{"verify_list_large", "verifyList", true},
                                           OverlapCase{"verify_signed_large", "verifySigned", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// The whole first burst is throttled at once: until a file is signed again
// the batch keeps at most half its cap in flight, though every throttled
// file may be resent at once.
TEST_F(Parallel, AThrottledBurstHalvesTheRequestsInFlight) {
  std::string list;
  for (int i = 0; i < 16; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  // Held long enough for the whole burst to be in at once: under Wine on a
  // busy machine its requests have reached the service over a second apart.
  service_.Next({{"status", 429}, {"retry_after", "0"}, {"body", "{}"}, {"delay_ms", 2000}, {"count", 8}});
  service_.Next({{"delay_ms", 400}, {"count", 100}});
  const Seen seen = RunWith("concurrency: 8\nretries: 3\n", {"signList", "--path", Path("list.txt")});
  ASSERT_EQ(seen.status, 0) << seen.screen;
  EXPECT_EQ(seen.records.size(), 16u);
  const std::vector<test::ServedRequest> served = service_.Served();
  const auto throttled = std::count_if(served.begin(), served.end(), [](const auto& r) { return r.status == 429; });
  EXPECT_EQ(throttled, 8);
  EXPECT_EQ(CountOf(seen.screen, " 服务繁忙(HTTP 429)，0.000s后第"), throttled) << seen.screen;
  const test::AroundThrottle around = test::InFlightAroundFirstThrottle(served);
  EXPECT_GT(around.most_before, 4) << "the first burst never went beyond half the cap\n" << test::Timeline(served);
  ASSERT_GT(around.after, 0) << "nothing was sent between the 429s and the next success\n" << test::Timeline(served);
  EXPECT_LE(around.most_after, 4) << test::Timeline(served);
}

// A throttled reply's Retry-After, in seconds or as an HTTP date, is waited
// for before the file is sent again.
struct RetryAfterCase {
  const char* name;
  const char* keys;
  bool date;  // an HTTP date 2 to 3 s ahead instead of "2"
};

void PrintTo(const RetryAfterCase& c, std::ostream* out) { *out << c.name; }

class RetryAfter : public Parallel, public ::testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryAfter, TheResendWaitsAsLongAsAsked) {
  const RetryAfterCase& c = GetParam();
  const std::string file = File("tree/a.txt", "alpha");
  std::string value = "2";
  long long not_before_ms = 0;  // for the date: the date itself
  if (c.date) {
    const std::time_t when = std::time(nullptr) + 3;
    std::tm gmt{};
    gmtime_r(&when, &gmt);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    value = text;
    not_before_ms = static_cast<long long>(when) * 1000;
  }
  service_.Next({{"status", 429}, {"body", "{}"}, {"retry_after", value}});
  const Seen seen = RunWith(c.keys, {"signDir", "-p", Path("tree")});
  EXPECT_EQ(seen.records.size(), 1u) << seen.screen;
  const std::vector<test::ServedRequest> served = service_.Served();
  ASSERT_EQ(served.size(), 2u);
  ASSERT_EQ(served[0].status, 429);
  if (c.date) {
    EXPECT_GE(served[1].arrived_ms, not_before_ms) << "resent before " << value;
  } else {
    EXPECT_NE(seen.screen.find(file + " 服务繁忙(HTTP 429)，2.000s后第1次重发"), std::string::npos) << seen.screen;
    // The wait starts when the program has the reply, which the service
    // had ready before.
    EXPECT_GE(served[1].arrived_ms - served[0].answered_ms, 2000) << "resent before the 2 s asked";
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, RetryAfter,
                         ::testing::Values(RetryAfterCase{"seconds", "concurrency: 2\nretries: 1\n", false},
                                           RetryAfterCase{"http_date", "concurrency: 2\nretries: 1\n", true},
                                           RetryAfterCase{"seconds_one_at_a_time", "retries: 1\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace qm::e2e
