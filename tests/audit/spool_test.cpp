// The audit spool file: what a line becomes and reads back as, what is
// delivered and kept, the cap, damaged lines, and runs sharing one spool.
#include "audit/spool.h"

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit/audit_writer.h"
#include "audit/log_capture.h"
#include "platform/platform.h"
#include "support/tcp_peer.h"
#include "support/test_support.h"
#include "support/udp_receiver.h"

namespace qm::audit {
namespace {

// Every line the spool holds, decoded; a damaged one as "<damaged>".
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  if (platform::QueryPath(path) == platform::PathState::kNotFound) return out;
  const std::string content = test::ReadFile(path);
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    const auto line = DecodeSpoolLine(std::string_view(content).substr(start, end - start));
    out.push_back(line ? *line : "<damaged>");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// How many lines an append dropped; "error: ..." when it failed.
std::string Appended(const Expected<std::size_t>& result) {
  return result ? std::to_string(*result) : "error: " + result.error().text;
}

// Drains the spool, taking at most `take` lines; the lines taken are added
// to `got`.
DrainResult Drain(const std::string& path, std::vector<std::string>& got, std::size_t take = SIZE_MAX) {
  const Expected<DrainResult> result = DrainSpool(path, [&](std::string_view line) -> Status {
    if (take == 0) return Error{"collector gone"};
    --take;
    got.emplace_back(line);
    return std::nullopt;
  });
  EXPECT_TRUE(result.has_value()) << result.error().text;
  return result ? *result : DrainResult{};
}

TEST(SpoolLineTest, EveryLineReadsBackAsItWasAndTakesOneLineOfTheFile) {
  const std::vector<std::string> lines = {
      "<14>1 2026-12-17T10:00:00.000000+08:00 host signInfo 7 - - {\"File\":\"a\"}",
      "<6> 2026-12-17T10:00:00+08:00 host signInfo[7]: {\"File\":\"C:\\\\d\\\\a.txt\"}\n",  // classic: ends with LF
      "text with a backslash-n \\n that is no line feed, \\\\ and a lone \\",
      "数据/报告 & <附件>",
      "",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string encoded = EncodeSpoolLine(line);
    ASSERT_EQ(encoded.back(), '\n');
    EXPECT_EQ(encoded.find('\n'), encoded.size() - 1) << "one line of the file";
    const auto decoded = DecodeSpoolLine(std::string_view(encoded).substr(0, encoded.size() - 1));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, line);
  }
}

TEST(SpoolLineTest, DamagedLinesAreRecognised) {
  const std::string good = EncodeSpoolLine("<14>1 - host signInfo 7 - - {\"a\":\"b\\\\c\"}\n");
  const std::string body = good.substr(0, good.size() - 1);
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"cut short", body.substr(0, body.size() - 3)},
      {"cut inside an escape", body.substr(0, body.size() - 1)},
      {"one byte changed", [&] { std::string s = body; s[s.size() - 5] ^= 1; return s; }()},
      {"length changed", "9" + body},
      {"hash changed", [&] { std::string s = body; s[s.find(' ') + 1] = s[s.find(' ') + 1] == '0' ? '1' : '0'; return s; }()},
      {"unknown escape", "3 00000000 a\\tb"},
      {"no length", "abc"},
      {"no hash", "3 abc"},
      {"empty", ""},
      {"length overflow", "999999999999999999999 00000000 x"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(DecodeSpoolLine(c.line).has_value()) << c.name << ": " << c.line;
  }
}

TEST(SpoolTest, DeliversOldestFirstAndKeepsWhatWasNotTaken) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  std::vector<std::string> got;
  // Nothing there: nothing to deliver, and no file made.
  DrainResult empty = Drain(spool, got);
  EXPECT_EQ(empty.delivered, 0u);
  EXPECT_EQ(platform::QueryPath(spool), platform::PathState::kNotFound);

  for (int i = 0; i < 5; ++i) ASSERT_EQ(Appended(AppendToSpool(spool, "line " + std::to_string(i) + "\n")), "0");
  EXPECT_EQ(Lines(spool), (std::vector<std::string>{"line 0\n", "line 1\n", "line 2\n", "line 3\n", "line 4\n"}));

  const DrainResult first = Drain(spool, got, 3);
  EXPECT_EQ(first.delivered, 3u);
  EXPECT_EQ(first.left, 2u);
  ASSERT_TRUE(first.stopped.has_value());
  EXPECT_EQ(first.stopped->text, "collector gone");
  EXPECT_EQ(Lines(spool), (std::vector<std::string>{"line 3\n", "line 4\n"}));

  // A collector that takes nothing leaves the spool as it was.
  const std::string before = test::ReadFile(spool);
  EXPECT_EQ(Drain(spool, got, 0).delivered, 0u);
  EXPECT_EQ(test::ReadFile(spool), before);

  ASSERT_EQ(Appended(AppendToSpool(spool, "line 5\n")), "0");
  const DrainResult rest = Drain(spool, got);
  EXPECT_EQ(rest.delivered, 3u);
  EXPECT_EQ(rest.left, 0u);
  EXPECT_FALSE(rest.stopped.has_value());
  EXPECT_EQ(got, (std::vector<std::string>{"line 0\n", "line 1\n", "line 2\n", "line 3\n", "line 4\n", "line 5\n"}));
  EXPECT_EQ(platform::QueryPath(spool), platform::PathState::kNotFound) << "an emptied spool is removed";
}

TEST(SpoolTest, DamagedLinesAreSkippedAndDropped) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  // A writer killed mid-line leaves a fragment; the next append starts a line
  // of its own after it.
  const std::string a = EncodeSpoolLine("a");
  const std::string b = EncodeSpoolLine("b");
  test::WriteFile(spool, a + "garbage\n" + b.substr(0, b.size() - 3));
  ASSERT_EQ(Appended(AppendToSpool(spool, "c")), "0");
  EXPECT_EQ(Lines(spool), (std::vector<std::string>{"a", "<damaged>", "<damaged>", "c"}));

  std::vector<std::string> got;
  const DrainResult result = Drain(spool, got, 1);
  EXPECT_EQ(got, (std::vector<std::string>{"a"}));
  EXPECT_EQ(result.damaged, 2u);
  EXPECT_EQ(result.left, 1u);
  EXPECT_EQ(Lines(spool), (std::vector<std::string>{"c"})) << "damaged lines go with the next delivery";
}

TEST(SpoolTest, CapDropsTheOldestDownToThreeQuarters) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  const std::string payload(80, 'x');
  const std::size_t line_bytes = EncodeSpoolLine(payload + "00").size();
  constexpr std::size_t kCap = 1000;
  std::size_t dropped = 0;
  std::vector<std::size_t> drops;
  for (int i = 0; i < 30; ++i) {
    char number[3];
    std::snprintf(number, sizeof number, "%02d", i);
    const Expected<std::size_t> d = AppendToSpool(spool, payload + number, kCap);
    ASSERT_TRUE(d.has_value()) << d.error().text;
    if (*d > 0) drops.push_back(*d);
    dropped += *d;
  }
  const std::vector<std::string> lines = Lines(spool);
  // Never beyond the cap; after a drop, within three quarters of it.
  EXPECT_LE(test::ReadFile(spool).size(), kCap);
  ASSERT_FALSE(drops.empty());
  EXPECT_EQ(dropped + lines.size(), 30u);
  // A drop makes room for several lines, not for one at a time.
  EXPECT_GE(drops.front(), (kCap - kCap / 4 * 3) / line_bytes);
  // The newest stay, in order.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char number[3];
    std::snprintf(number, sizeof number, "%02zu", 30 - lines.size() + i);
    EXPECT_EQ(lines[i], payload + number);
  }
}

TEST(SpoolTest, RunsAtOnceAppendAndDeliverInTurn) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  constexpr int kPerWriter = 300;
  auto writer = [&](char name) {
    for (int i = 0; i < kPerWriter; ++i) {
      const Expected<std::size_t> d = AppendToSpool(spool, std::string(1, name) + std::to_string(i));
      ASSERT_TRUE(d.has_value()) << d.error().text;
    }
  };
  std::vector<std::string> got;
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  // Deliveries meanwhile, one line at a time, so that they interleave with
  // the appends.
  for (int i = 0; i < 200; ++i) Drain(spool, got, 1);
  a.join();
  b.join();
  Drain(spool, got);
  // Each line exactly once, each writer's lines in its order.
  ASSERT_EQ(got.size(), 2u * kPerWriter);
  int next_a = 0, next_b = 0;
  for (const std::string& line : got) {
    int& next = line[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(line.substr(1), std::to_string(next)) << line;
    ++next;
  }
  EXPECT_EQ(next_a, kPerWriter);
  EXPECT_EQ(next_b, kPerWriter);
}

TEST(SpoolTest, ASpoolThatCannotBeWrittenIsAnError) {
  test::TempDir dir;
  const Expected<std::size_t> appended = AppendToSpool(dir / "missing/audit.spool", "x");
  ASSERT_FALSE(appended.has_value());
  EXPECT_NE(appended.error().text.find("missing"), std::string::npos) << appended.error().text;
}

using config::SyslogFormatKind;
using config::SyslogTransportKind;
using std::chrono::milliseconds;

constexpr milliseconds kArrival(10000);  // upper bound only

// The "File" of an audit line's JSON.
std::string FileOf(const std::string& line) {
  const std::size_t json = line.find('{');
  if (json == std::string::npos) return "<no JSON: " + line + ">";
  const nlohmann::json parsed = nlohmann::json::parse(line.substr(json), nullptr, false);
  return parsed.is_discarded() ? "<bad JSON: " + line + ">" : parsed.value("File", "");
}

// The Files of the next `count` octet-counted frames on `peer`.
std::vector<std::string> ReadFiles(test::TcpConnection& peer, std::size_t count) {
  std::vector<std::string> files;
  std::string stream;
  const auto until = std::chrono::steady_clock::now() + kArrival;
  while (files.size() < count && std::chrono::steady_clock::now() < until) {
    const std::size_t space = stream.find(' ');
    if (space != std::string::npos) {
      const std::size_t length = std::stoul(stream.substr(0, space));
      if (stream.size() >= space + 1 + length) {
        files.push_back(FileOf(stream.substr(space + 1, length)));
        stream.erase(0, space + 1 + length);
        continue;
      }
    }
    stream += peer.Read(1, milliseconds(100));
  }
  // Nothing beyond them either (a message sent twice would be here).
  stream += peer.Read(1, milliseconds(200));
  if (!stream.empty()) files.push_back("<more: " + stream + ">");
  return files;
}

WriterOptions Spooled(const std::string& spool, SyslogTransportKind transport,
                      milliseconds retry_interval = kRetryInterval) {
  WriterOptions options{SyslogFormatKind::kRfc5424, std::nullopt, transport, retry_interval};
  options.spool = spool;
  return options;
}

void SendFiles(AuditWriter& writer, const std::vector<std::string>& files) {
  for (const std::string& file : files) writer.Send(file, "签名成功", "");
}

// The collector is down for one run: its messages wait in the spool, and the
// next run delivers them first, in order, before its own.
TEST(SpoolWriterTest, CollectorDownAtTheStartThenBackForTheNextRun) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  // Bound and refusing until the collector comes up on the same port.
  auto refusing = std::make_unique<test::RefusingTcpPort>();
  const int port = refusing->port();
  const std::string address = refusing->address();
  LogCapture log;
  {
    AuditWriter down;
    const Status error = down.Init(address, Spooled(spool, SyslogTransportKind::kTcp));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text.rfind("dial tcp: connect: ", 0), 0u) << error->text;
    ASSERT_TRUE(down.filled()) << "a spool keeps the writer filled";
    SendFiles(down, {"a", "b", "c"});
    EXPECT_EQ(down.spooled(), 3u);
    EXPECT_EQ(down.undelivered(), 0u);
    down.Finish();
  }
  EXPECT_EQ(log.Count("level=error msg=\"syslog发送失败,共3条审计消息存入暂存文件 " + spool + "\""), 1u) << log.text();
  EXPECT_EQ(log.Count("未送达"), 0u) << log.text();
  EXPECT_EQ(Lines(spool).size(), 3u);
  // A line a killed writer left half-written is dropped, not sent.
  test::WriteFile(spool, test::ReadFile(spool) + "41 1234abcd <14>1 cut\n");

  refusing.reset();
  test::TcpListener collector(port);
  AuditWriter up;
  ASSERT_EQ(up.Init(address, Spooled(spool, SyslogTransportKind::kTcp)), std::nullopt);
  EXPECT_EQ(platform::QueryPath(spool), platform::PathState::kNotFound) << "delivered when connected";
  SendFiles(up, {"d"});
  test::TcpConnection peer = collector.Accept(kArrival);
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(ReadFiles(peer, 4), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(log.Count("level=info msg=\"已补发暂存的审计消息3条\""), 1u) << log.text();
  EXPECT_EQ(log.Count("level=error msg=\"审计暂存文件中1行已损坏,已丢弃\""), 1u) << log.text();
  EXPECT_EQ(up.spooled(), 0u);
}

// The collector goes away during a run and comes back: after the pause the
// run delivers what waited, then the new message, each once.
TEST(SpoolWriterTest, CollectorBackDuringTheRunGetsTheSpoolFirst) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  constexpr milliseconds kPause(300);
  auto collector = std::make_unique<test::TcpListener>();
  const int port = collector->port();
  AuditWriter writer;
  ASSERT_EQ(writer.Init(collector->address(), Spooled(spool, SyslogTransportKind::kTcp, kPause)), std::nullopt);
  {
    test::TcpConnection first = collector->Accept(kArrival);
    ASSERT_TRUE(first.valid());
    SendFiles(writer, {"a"});
    EXPECT_EQ(ReadFiles(first, 1), (std::vector<std::string>{"a"}));
    collector.reset();
  }
  // The connection closed and nothing listens: "b" fails and starts the
  // pause, "c" goes to the spool untried.
  SendFiles(writer, {"b", "c"});
  EXPECT_EQ(writer.spooled(), 2u);
  EXPECT_EQ(Lines(spool).size(), 2u);

  test::TcpListener back(port);
  std::this_thread::sleep_for(kPause + milliseconds(50));
  SendFiles(writer, {"d"});
  test::TcpConnection peer = back.Accept(kArrival);
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(ReadFiles(peer, 3), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(platform::QueryPath(spool), platform::PathState::kNotFound);
  SendFiles(writer, {"e"});
  EXPECT_EQ(ReadFiles(peer, 1), (std::vector<std::string>{"e"})) << "delivered directly again";
}

// Over UDP a datagram that cannot be sent goes to the spool too; one that
// no server could ever take is dropped and counted as before, so that it
// does not hold the spool up.
TEST(SpoolWriterTest, UdpFailuresAreSpooledAndDeliveredByTheNextRun) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  test::UdpReceiver receiver;
  {
    // No address to send to: every send fails.
    WriterOptions nowhere = Spooled(spool, SyslogTransportKind::kUdp);
    nowhere.resolve = [](const std::string&, const std::string&, platform::SocketKind) {
      return Expected<std::vector<platform::SocketAddress>>(std::vector<platform::SocketAddress>{});
    };
    AuditWriter writer;
    const Status error = writer.Init(receiver.address(), nowhere);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text, "dial udp: connect: no address");
    SendFiles(writer, {"a", "b"});
    EXPECT_EQ(writer.spooled(), 2u);
  }
  {
    AuditWriter writer;
    ASSERT_EQ(writer.Init(receiver.address(), Spooled(spool, SyslogTransportKind::kUdp)), std::nullopt);
    SendFiles(writer, {"c"});
    writer.Send("huge", std::string(70000, 'R'), "");
    EXPECT_EQ(writer.undelivered(), 1u);
    EXPECT_EQ(writer.spooled(), 0u);
  }
  std::vector<std::string> files;
  for (const std::string& datagram : receiver.Receive(3, kArrival)) files.push_back(FileOf(datagram));
  EXPECT_EQ(files, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(platform::QueryPath(spool), platform::PathState::kNotFound);
}

// A spool at its cap loses its oldest messages and says so each time.
TEST(SpoolWriterTest, MessagesDroppedAtTheCapAreLogged) {
  test::TempDir dir;
  const std::string spool = dir / "audit.spool";
  WriterOptions options = Spooled(spool, SyslogTransportKind::kTcp);
  options.spool_cap = 1000;
  LogCapture log;
  AuditWriter writer;
  const test::RefusingTcpPort refusing;
  ASSERT_TRUE(writer.Init(refusing.address(), options).has_value());
  for (int i = 0; i < 12; ++i) SendFiles(writer, {"f" + std::to_string(i)});
  const std::vector<std::string> kept = Lines(spool);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(FileOf(kept.back()), "f11");
  // Every drop told, and together they are all the messages not kept.
  const std::string text = log.text();
  const std::regex told("level=error msg=\"审计暂存文件超过上限,丢弃最早的(\\d+)条审计消息\"");
  std::size_t dropped = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), told); it != std::sregex_iterator(); ++it) {
    dropped += std::stoul((*it)[1].str());
  }
  EXPECT_EQ(dropped, 12 - kept.size()) << text;
}

// A spool that cannot be written loses the messages as without one: counted,
// and its failure logged once.
TEST(SpoolWriterTest, ASpoolThatCannotBeWrittenCountsTheMessagesAsLost) {
  test::TempDir dir;
  const std::string spool = dir / "missing/audit.spool";
  LogCapture log;
  AuditWriter writer;
  const test::RefusingTcpPort refusing;
  ASSERT_TRUE(writer.Init(refusing.address(), Spooled(spool, SyslogTransportKind::kTcp))
                  .has_value());
  SendFiles(writer, {"a", "b"});
  EXPECT_EQ(writer.undelivered(), 2u);
  EXPECT_EQ(writer.spooled(), 0u);
  EXPECT_EQ(log.Count("level=error msg=\"审计消息暂存失败open " + spool + ".lock: "), 1u) << log.text();
}

}  // namespace
}  // namespace qm::audit
