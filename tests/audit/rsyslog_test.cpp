// The audit writer against a real rsyslog: what a standard server makes of
// each format over each transport, and how the TCP path lives through a
// server that is gone or restarts.
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit/audit_writer.h"
#include "audit/log_capture.h"
#include "config/config.h"
#include "platform/platform.h"
#include "support/rsyslog.h"
#include "support/tcp_peer.h"

namespace qm::audit {
namespace {

using config::SyslogFormatKind;
using config::SyslogTransportKind;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kArrival(10000);  // upper bound only
// What the system may add to the writer's budget before a call returns.
constexpr milliseconds kSlack(1500);
// The writer's time budget for one delivery over TCP, written out: the test
// must not move with the constant it checks.
constexpr milliseconds kBudget(2000);

struct Sent {
  std::string file, result, reason;
};

// Awkward content: Chinese text, JSON's special characters, a tab and a line
// feed that must stay escaped inside the one message.
const std::vector<Sent> kSent = {
    {"/srv/数据/报告 2026.pdf", "签名成功", ""},
    {R"(C:\data\a&b<c>.txt)", "验签失败", "服务返回 \"bad\"\n第二行\t制表"},
};

// The JSON message rsyslog kept, checked to be exactly the object the writer
// encodes for `sent` (its Time taken from the message itself).
void ExpectSameJson(const std::string& msg, const Sent& sent) {
  const nlohmann::json parsed = nlohmann::json::parse(msg, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << msg;
  EXPECT_EQ(parsed.value("File", ""), sent.file);
  EXPECT_EQ(parsed.value("Result", ""), sent.result);
  EXPECT_EQ(parsed.value("Reason", ""), sent.reason);
  EXPECT_EQ(msg, EncodeSysMessage({parsed.value("Time", ""), sent.file, sent.result, sent.reason}));
}

class AuditToRsyslog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::Rsyslog(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test::Rsyslog* server_;
};
test::Rsyslog* AuditToRsyslog::server_ = nullptr;

TEST_F(AuditToRsyslog, StandardFormatsAreParsedOverBothTransports) {
  const std::string host = platform::HostName();
  if (host.empty()) GTEST_SKIP() << "the system gives no host name";
  const std::string pid = std::to_string(platform::ProcessId());
  struct Case {
    SyslogFormatKind format;
    SyslogTransportKind transport;
    std::optional<int> facility;
    std::string pri;
  };
  const std::vector<Case> cases = {
      {SyslogFormatKind::kRfc3164, SyslogTransportKind::kUdp, std::nullopt, "user.info"},
      {SyslogFormatKind::kRfc3164, SyslogTransportKind::kTcp, 19, "local3.info"},
      {SyslogFormatKind::kRfc5424, SyslogTransportKind::kUdp, std::nullopt, "user.info"},
      {SyslogFormatKind::kRfc5424, SyslogTransportKind::kTcp, 10, "authpriv.info"},
      {SyslogFormatKind::kRfc5424, SyslogTransportKind::kTcp, std::nullopt, "user.info"},
  };
  std::size_t before = server_->WaitForMessages(0, milliseconds(0)).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + "/" + std::to_string(static_cast<int>(c.transport)));
    const bool tcp = c.transport == SyslogTransportKind::kTcp;
    AuditWriter writer;
    ASSERT_EQ(writer.Init(tcp ? server_->tcp_address() : server_->udp_address(), {c.format, c.facility, c.transport}),
              std::nullopt);
    for (const Sent& s : kSent) writer.Send(s.file, s.result, s.reason);
    const auto all = server_->WaitForMessages(before + kSent.size(), kArrival);
    ASSERT_EQ(all.size(), before + kSent.size());
    for (std::size_t i = 0; i < kSent.size(); ++i) {
      const test::ParsedMessage& m = all[before + i];
      EXPECT_EQ(m.host, host);
      EXPECT_EQ(m.program, "signInfo");
      EXPECT_EQ(m.procid, pid);
      EXPECT_EQ(m.pri, c.pri);
      // rsyslog keeps the blank after "signInfo[pid]:" as the first
      // character of an RFC 3164 message; RFC 5424 has none.
      std::string msg = m.msg;
      if (c.format == SyslogFormatKind::kRfc3164) {
        ASSERT_EQ(msg.substr(0, 1), " ");
        msg.erase(0, 1);
      }
      ExpectSameJson(msg, kSent[i]);
    }
    before = all.size();
  }
}

// The classic line is not a standard one: rsyslog takes the sender's address
// for the host, finds no program name or process id, and keeps everything
// after the priority as the message. The priority itself is understood.
TEST_F(AuditToRsyslog, ClassicLineLosesHostTagAndPid) {
  const std::string host = platform::HostName();
  if (host.empty()) GTEST_SKIP() << "the system gives no host name";
  const std::string pid = std::to_string(platform::ProcessId());
  struct Case {
    SyslogTransportKind transport;
    std::optional<int> facility;
    std::string pri;
  };
  const std::vector<Case> cases = {
      {SyslogTransportKind::kUdp, std::nullopt, "kern.info"},
      {SyslogTransportKind::kUdp, 16, "local0.info"},
      {SyslogTransportKind::kTcp, std::nullopt, "kern.info"},
  };
  std::size_t before = server_->WaitForMessages(0, milliseconds(0)).size();
  const std::regex shape(R"(^ \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}) (\S+) signInfo\[(\d+)\]: (.*)$)");
  for (const Case& c : cases) {
    const bool tcp = c.transport == SyslogTransportKind::kTcp;
    AuditWriter writer;
    ASSERT_EQ(writer.Init(tcp ? server_->tcp_address() : server_->udp_address(),
                          {SyslogFormatKind::kClassic, c.facility, c.transport}),
              std::nullopt);
    writer.Send(kSent[0].file, kSent[0].result, kSent[0].reason);
    const auto all = server_->WaitForMessages(before + 1, kArrival);
    ASSERT_EQ(all.size(), before + 1);
    const test::ParsedMessage& m = all[before];
    EXPECT_EQ(m.host, "127.0.0.1");
    EXPECT_EQ(m.program, "");
    EXPECT_EQ(m.procid, "-");
    EXPECT_EQ(m.pri, c.pri);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(m.msg, parts, shape)) << m.msg;
    EXPECT_EQ(parts[2].str(), host);
    EXPECT_EQ(parts[3].str(), pid);
    // The line feed that ends the classic line is dropped on reception.
    ExpectSameJson(parts[4].str(), kSent[0]);
    before = all.size();
  }
}

// From the configuration file to what the server files: the keys, written
// in any case, choose format, facility and transport.
TEST_F(AuditToRsyslog, ConfiguredKeysReachTheLine) {
  test::TempDir dir;
  test::WriteFile(dir / "config.yaml", "syslogAddress: " + server_->tcp_address() +
                                           "\nSYSLOGFORMAT: RFC5424\nsyslogFacility: LOCAL7\nsyslogTransport: Tcp\n");
  const config::SignVerifyConfig config = config::Load(dir / "config.yaml");
  std::size_t before = server_->WaitForMessages(0, milliseconds(0)).size();
  AuditWriter writer;
  ASSERT_EQ(writer.Init(config.SyslogAddress, OptionsFrom(config)), std::nullopt);
  writer.Send(kSent[1].file, kSent[1].result, kSent[1].reason);
  const auto all = server_->WaitForMessages(before + 1, kArrival);
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all[before].program, "signInfo");
  EXPECT_EQ(all[before].pri, "local7.info");
  EXPECT_EQ(all[before].procid, std::to_string(platform::ProcessId()));
  ExpectSameJson(all[before].msg, kSent[1]);
}

TEST_F(AuditToRsyslog, TcpFramesCarryWholeLinesInOrder) {
  // A plain listener shows the bytes themselves: LEN SP LINE, nothing else.
  test::TcpListener listener;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(listener.address(), {SyslogFormatKind::kRfc5424, std::nullopt, SyslogTransportKind::kTcp}),
            std::nullopt);
  test::TcpConnection peer = listener.Accept(kArrival);
  ASSERT_TRUE(peer.valid());
  for (const Sent& s : kSent) writer.Send(s.file, s.result, s.reason);
  std::string stream;
  std::vector<std::string> lines;
  const auto until = Clock::now() + kArrival;
  while (lines.size() < kSent.size() && Clock::now() < until) {
    stream += peer.Read(1, milliseconds(200));
    const std::size_t space = stream.find(' ');
    if (space == std::string::npos) continue;
    const std::size_t length = std::stoul(stream.substr(0, space));
    if (stream.size() < space + 1 + length) continue;
    lines.push_back(stream.substr(space + 1, length));
    stream.erase(0, space + 1 + length);
  }
  ASSERT_EQ(lines.size(), kSent.size());
  EXPECT_EQ(stream, "");
  const std::regex shape(R"(^<14>1 \S+ \S+ signInfo \d+ - - (\{.*\})$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[i], parts, shape)) << lines[i];
    ExpectSameJson(parts[1].str(), kSent[i]);
  }
}

TEST(AuditOverTcp, UnreachableServerFailsInitWithinTheBudget) {
  const test::RefusingTcpPort refusing;
  AuditWriter writer;
  const auto start = Clock::now();
  const Status status =
      writer.Init(refusing.address(), {SyslogFormatKind::kRfc5424, std::nullopt, SyslogTransportKind::kTcp});
  EXPECT_LT(Clock::now() - start, kBudget + kSlack);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text, "dial tcp: connect: Connection refused");
  EXPECT_FALSE(writer.filled());
  writer.Send("nowhere", "签名成功", "");  // an empty writer sends nothing and does not wait
}

// Options for TCP in RFC 5424 with a short pause after a failed delivery,
// so that a test sees the writer try again; the name lookups are counted.
WriterOptions Tcp(int* lookups, milliseconds retry_interval) {
  WriterOptions options{SyslogFormatKind::kRfc5424, std::nullopt, SyslogTransportKind::kTcp};
  options.retry_interval = retry_interval;
  options.resolve = [lookups](const std::string& host, const std::string& port, platform::SocketKind kind) {
    ++*lookups;
    return platform::Resolve(host, port, kind);
  };
  return options;
}

// The File values of what rsyslog parsed.
std::vector<std::string> Files(const std::vector<test::ParsedMessage>& got) {
  std::vector<std::string> files;
  for (const auto& m : got) files.push_back(nlohmann::json::parse(m.msg).value("File", ""));
  return files;
}

// A server that stops is noticed before the next message is written: the
// writer reconnects once, so a restart between two messages loses nothing.
// A message sent while no server listens is lost, and so is every message
// of the pause that follows; after it the writer tries again. Every
// connection goes to the address looked up when the writer was filled.
TEST(AuditOverTcp, ReconnectsAfterARestartAndTriesAgainOnlyAfterThePause) {
  constexpr milliseconds kPause(400);
  test::Rsyslog server;
  int lookups = 0;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(server.tcp_address(), Tcp(&lookups, kPause)), std::nullopt);
  writer.Send("/a/first", "签名成功", "");
  ASSERT_EQ(server.WaitForMessages(1, kArrival).size(), 1u);

  server.Stop();
  server.Start();
  writer.Send("/a/after-restart", "签名成功", "");
  ASSERT_EQ(server.WaitForMessages(2, kArrival).size(), 2u);

  LogCapture log;
  server.Stop();
  const auto start = Clock::now();
  writer.Send("/a/while-gone", "签名失败", "无服务");
  EXPECT_LT(Clock::now() - start, kBudget + kSlack);
  EXPECT_EQ(log.Count("level=error msg=\"syslog发送失败write tcp: connect: Connection refused\""), 1u) << log.text();

  server.Start();
  writer.Send("/a/in-the-pause", "签名成功", "");
  EXPECT_EQ(writer.undelivered(), 2u);
  std::this_thread::sleep_for(kPause);
  writer.Send("/a/after-the-pause", "签名成功", "");
  const auto got = server.WaitForMessages(3, kArrival);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(Files(got), (std::vector<std::string>{"/a/first", "/a/after-restart", "/a/after-the-pause"}));
  EXPECT_EQ(writer.undelivered(), 2u);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(log.Count("syslog发送失败"), 1u) << log.text();
}

// A server that no longer answers connections (its queue is full, as for a
// host that is gone) costs the writer one budget, after which it does not
// try again for the pause: the messages meanwhile are dropped at once and
// counted, one line is logged for them all, and once the server answers
// again the writer delivers.
TEST(AuditOverTcp, ServerThatDoesNotAnswerCostsOneBudgetPerPause) {
  constexpr milliseconds kPause(1000);
  test::TcpListener listener(0, 0);
  int lookups = 0;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(listener.address(), Tcp(&lookups, kPause)), std::nullopt);
  {
    test::TcpConnection gone = listener.Accept(kArrival);
    ASSERT_TRUE(gone.valid());
    listener.FillQueue();
  }
  LogCapture log;
  auto start = Clock::now();
  writer.Send("/b/0", "签名成功", "");  // finds the connection closed, and waits on the new one
  EXPECT_GE(Clock::now() - start, kBudget - milliseconds(50));
  EXPECT_EQ(log.Count("level=error msg=\"syslog发送失败write tcp: connect: timed out\""), 1u) << log.text();

  start = Clock::now();
  for (int i = 1; i < 5; ++i) writer.Send("/b/" + std::to_string(i), "签名成功", "");
  // Four more budgets without the pause; none with it.
  EXPECT_LT(Clock::now() - start, kBudget);
  EXPECT_EQ(writer.undelivered(), 5u);
  EXPECT_EQ(log.Count("syslog发送失败"), 1u) << log.text();

  listener.EmptyQueue();
  std::this_thread::sleep_for(kPause - (Clock::now() - start));
  writer.Send("/b/back", "签名成功", "");
  test::TcpConnection peer = listener.Accept(kArrival);
  ASSERT_TRUE(peer.valid());
  const std::string frame = peer.Read(1, kArrival);
  EXPECT_NE(frame.find(R"("File":"/b/back")"), std::string::npos) << frame;
  EXPECT_EQ(writer.undelivered(), 5u);
  EXPECT_EQ(lookups, 1);
}

// A server that accepts but never reads fills the connection: the message
// that no longer fits costs the budget, the ones after it nothing until the
// pause is over.
TEST(AuditOverTcp, ServerThatDoesNotReadCostsOneBudgetPerPause) {
  test::TcpListener listener;
  int lookups = 0;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(listener.address(), Tcp(&lookups, kRetryInterval)), std::nullopt);
  test::TcpConnection peer = listener.Accept(kArrival);
  ASSERT_TRUE(peer.valid());
  LogCapture log;
  const std::string reason(kMaxLineBytes, 'r');
  // The buffers of both ends take a few megabytes at most.
  int sent = 0;
  while (writer.undelivered() == 0 && sent < 20000) writer.Send("/c/" + std::to_string(sent++), "签名失败", reason);
  ASSERT_EQ(writer.undelivered(), 1u) << "the buffers never filled";
  EXPECT_EQ(log.Count("level=error msg=\"syslog发送失败write tcp: send: timed out\""), 1u) << log.text();
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) writer.Send("/c/more", "签名失败", reason);
  EXPECT_LT(Clock::now() - start, kBudget);
  EXPECT_EQ(writer.undelivered(), 4u);
}

// A failure page of megabytes reaches a standard server as one message it
// keeps whole: the reason is cut so that the line fits its size limit.
TEST_F(AuditToRsyslog, HugeReasonArrivesCutToFitTheServer) {
  struct Case {
    SyslogFormatKind format;
    SyslogTransportKind transport;
  };
  const std::vector<Case> cases = {
      {SyslogFormatKind::kRfc5424, SyslogTransportKind::kUdp},
      {SyslogFormatKind::kRfc3164, SyslogTransportKind::kTcp},
      {SyslogFormatKind::kClassic, SyslogTransportKind::kUdp},
  };
  const std::string reason = "服务返回：" + std::string(4 << 20, '<');
  std::size_t before = server_->WaitForMessages(0, milliseconds(0)).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + "/" + std::to_string(static_cast<int>(c.transport)));
    const bool tcp = c.transport == SyslogTransportKind::kTcp;
    AuditWriter writer;
    ASSERT_EQ(writer.Init(tcp ? server_->tcp_address() : server_->udp_address(), {c.format, std::nullopt, c.transport}),
              std::nullopt);
    writer.Send("/d/page.html", "签名失败", reason);
    const auto all = server_->WaitForMessages(before + 1, kArrival);
    ASSERT_EQ(all.size(), before + 1);
    // The JSON is the end of the message in every format.
    const std::string& msg = all[before].msg;
    const std::size_t json = msg.find("{\"Time\"");
    ASSERT_NE(json, std::string::npos) << msg.substr(0, 200);
    const nlohmann::json parsed = nlohmann::json::parse(msg.substr(json), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "cut by the server: ..." << msg.substr(msg.size() - 100);
    EXPECT_EQ(parsed["File"], "/d/page.html");
    const std::string kept = parsed["Reason"];
    EXPECT_EQ(kept.substr(kept.size() - CutMark(reason.size()).size()), CutMark(reason.size()));
    EXPECT_EQ(kept.rfind("服务返回：<<<", 0), 0u);
    EXPECT_EQ(writer.undelivered(), 0u);
    before = all.size();
  }
}

}  // namespace
}  // namespace qm::audit
