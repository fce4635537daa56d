#include "audit/audit_writer.h"

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit/log_capture.h"
#include "base/json_escape.h"
#include "platform/platform.h"
#include "support/udp_receiver.h"

namespace qm::audit {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kArrival(5000);  // upper bound only; loopback delivers at once

TEST(EncodeSysMessageTest, KeysInOrderAndEmptyReasonKept) {
  EXPECT_EQ(EncodeSysMessage({"2024.01.02 03:04:05", "/data/a.txt", "签名成功", ""}),
            R"({"Time":"2024.01.02 03:04:05","File":"/data/a.txt","Result":"签名成功","Reason":""})");
}

// The JSON text of a value cut by EncodeSysMessage: a head of the value
// (as a JSON reader takes it) followed by the mark of its full length.
void ExpectCutValue(const std::string& got, const std::string& full) {
  const std::string mark = CutMark(full.size());
  ASSERT_GE(got.size(), mark.size()) << got;
  ASSERT_EQ(got.substr(got.size() - mark.size()), mark) << got;
  const std::string head = got.substr(0, got.size() - mark.size());
  EXPECT_EQ(ToValidUtf8(full).rfind(head, 0), 0u) << "not a head of the value: " << head;
}

// Every kind of character the JSON text holds, so that some limit of the
// range falls inside each: a character escaped in two bytes or six, a UTF-8
// sequence of two, three and four bytes, and a byte that is no UTF-8.
TEST(EncodeSysMessageTest, LongReasonIsCutBetweenCharactersToTheLimit) {
  const std::vector<std::string> reasons = {
      std::string(600, 'x'),
      "服务返回了一个很长的页面" + std::string(300, 'y') + std::string(40, '<'),
      "a\n\"b\"\t<>&\x01é汉😀\xff\xe2\x80\xa8",
  };
  const SysMessage base{"2026.12.17 10:00:00", "/data/文件 a&b.txt", "签名失败", ""};
  for (const std::string& unit : reasons) {
    std::string reason;
    while (reason.size() < 400) reason += unit;
    const SysMessage message{base.Time, base.File, base.Result, reason};
    for (std::size_t limit = 250; limit < 290; ++limit) {
      SCOPED_TRACE(limit);
      const std::string got = EncodeSysMessage(message, limit);
      ASSERT_LE(got.size(), limit);
      // As much kept as the limit allows: one more character (six bytes at
      // most) would not fit.
      EXPECT_GT(got.size() + 6, limit);
      const nlohmann::json parsed = nlohmann::json::parse(got, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << got;
      EXPECT_EQ(parsed["Time"], base.Time);
      EXPECT_EQ(parsed["File"], base.File);
      EXPECT_EQ(parsed["Result"], base.Result);
      ExpectCutValue(parsed["Reason"].get<std::string>(), reason);
    }
  }
}

TEST(EncodeSysMessageTest, MessageThatFitsIsUnchangedAndAPathTooLongIsCutAfterTheReason) {
  const SysMessage fits{"2026.12.17 10:00:00", "/data/a<b>.txt", "签名失败", "超时\n"};
  const std::string whole = EncodeSysMessage(fits);
  EXPECT_EQ(EncodeSysMessage(fits, whole.size()), whole);
  EXPECT_NE(EncodeSysMessage(fits, whole.size() - 1), whole);

  struct Case {
    std::string file, reason;
  };
  const std::vector<Case> cases = {
      {std::string(5000, '<'), std::string(5000, 'r')},
      {std::string(3000, '\xff'), ""},  // each byte six in JSON
      {"/p/" + std::string(150, 'f'), std::string(300, 'r')},
  };
  constexpr std::size_t kLimit = 200;
  for (const Case& c : cases) {
    const std::string got = EncodeSysMessage({fits.Time, c.file, fits.Result, c.reason}, kLimit);
    ASSERT_LE(got.size(), kLimit) << got;
    const nlohmann::json parsed = nlohmann::json::parse(got, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << got;
    // Nothing of the reason is left before the path is cut; an empty reason
    // gets no mark.
    EXPECT_EQ(parsed["Reason"], c.reason.empty() ? "" : CutMark(c.reason.size()));
    ExpectCutValue(parsed["File"].get<std::string>(), c.file);
  }
}

// The one datagram expected next, checked to be about `file`.
void ExpectMessageAbout(test::UdpReceiver& receiver, const std::string& file) {
  const auto got = receiver.Receive(1, kArrival);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(R"("File":")" + file + "\""), std::string::npos) << got[0];
}

// Replaces the two clock readings of a datagram by fixed marks, after
// checking their form, so the rest can be compared byte for byte.
std::string MaskTimes(const std::string& datagram) {
  static const std::regex rfc3339(R"(^<6> \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}) )");
  static const std::regex stamp(R"(\{"Time":"\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}",)");
  std::string out = std::regex_replace(datagram, rfc3339, "<6> RFC3339 ", std::regex_constants::format_first_only);
  return std::regex_replace(out, stamp, R"({"Time":"STAMP",)", std::regex_constants::format_first_only);
}

TEST(AuditWriterTest, EachMessageIsOneSyslogDatagramOfExactShape) {
  const std::string host = platform::HostName();
  if (host.empty()) GTEST_SKIP() << "the system gives no host name";
  test::UdpReceiver receiver;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(receiver.address()), std::nullopt);
  ASSERT_TRUE(writer.filled());
  // A datagram sent while filling would be queued before Init returned.
  EXPECT_TRUE(receiver.Receive(1, milliseconds(10)).empty()) << "filling must not send";

  struct Case {
    std::string file, result, reason, json;
  };
  const std::vector<Case> cases = {
      {R"(C:\data\a&b.txt)", "签名成功", "",
       R"({"Time":"STAMP","File":"C:\\data\\a\u0026b.txt","Result":"签名成功","Reason":""})"},
      {"/srv/<x>.bin", "验签失败", "服务返回 \"bad\"\n第二行",
       R"({"Time":"STAMP","File":"/srv/\u003cx\u003e.bin","Result":"验签失败","Reason":"服务返回 \"bad\"\n第二行"})"},
  };
  for (const auto& c : cases) writer.Send(c.file, c.result, c.reason);

  const std::vector<std::string> got = receiver.Receive(cases.size(), kArrival);
  ASSERT_EQ(got.size(), cases.size());
  const std::string prefix = "<6> RFC3339 " + host + " signInfo[" + std::to_string(platform::ProcessId()) + "]: ";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(MaskTimes(got[i]), prefix + cases[i].json + "\n") << got[i];
  }
}

TEST(AuditWriterTest, InitFailuresLeaveTheWriterEmpty) {
  struct Case {
    std::string address, error_prefix;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"", ",未配置syslog地址", true},
      {"127.0.0.1", "dial udp: address 127.0.0.1: missing port in address", true},
      {"127.0.0.1:nosuchservice", "dial udp: lookup 127.0.0.1: ", false},
  };
  for (const auto& c : cases) {
    AuditWriter writer;
    const Status status = writer.Init(c.address);
    ASSERT_TRUE(status.has_value()) << c.address;
    if (c.exact) {
      EXPECT_EQ(status->text, c.error_prefix);
    } else {
      EXPECT_EQ(status->text.rfind(c.error_prefix, 0), 0u) << status->text;
    }
    EXPECT_FALSE(writer.filled()) << c.address;
  }
  // A name the resolver does not know, told by a resolver that asks no name
  // server: its error follows the dial prefix.
  WriterOptions unknown;
  unknown.resolve = [](const std::string& host, const std::string&,
                       platform::SocketKind) -> Expected<std::vector<platform::SocketAddress>> {
    return Error{"lookup " + host + ": Name or service not known"};
  };
  AuditWriter writer;
  const Status status = writer.Init("collector.example:514", unknown);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text, "dial udp: lookup collector.example: Name or service not known");
  EXPECT_FALSE(writer.filled());
}

TEST(AuditWriterTest, FailedRefillKeepsTheWorkingWriter) {
  test::UdpReceiver receiver;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(receiver.address()), std::nullopt);
  ASSERT_TRUE(writer.Init("127.0.0.1").has_value());
  EXPECT_TRUE(writer.filled());
  writer.Send("kept", "签名成功", "");
  ExpectMessageAbout(receiver, "kept");
}

// Waits until a datagram sent to the refusing `receiver` after the writer's
// has been refused: the refusal of the writer's datagram, sent earlier over
// the same loopback, has then come back too. False when none came back.
bool RefusalHasComeBack(const test::UdpReceiver& receiver) {
  platform::UdpSocket probe;
  if (probe.Connect("127.0.0.1", std::to_string(receiver.port()))) return false;
  const auto until = std::chrono::steady_clock::now() + kArrival;
  while (std::chrono::steady_clock::now() < until) {
    if (probe.Send("probe")) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

// A server that is not there at first: filling and sending raise nothing.
// The refused datagram leaves an error on the writer's socket; the next
// message goes out once more on a fresh socket (another source port), which
// is what lets it reach the server that has come up meanwhile.
TEST(AuditWriterTest, SilentPortIsNoErrorAndTheNextMessageGetsThroughOnceItListens) {
  test::UdpReceiver receiver = test::UdpReceiver::Refusing();
  receiver.Open();
  AuditWriter writer;
  ASSERT_EQ(writer.Init(receiver.address()), std::nullopt);
  writer.Send("first", "签名成功", "");
  const auto first = receiver.ReceiveFrom(1, kArrival);
  ASSERT_EQ(first.size(), 1u);

  receiver.Refuse();
  LogCapture log;
  writer.Send("lost", "签名成功", "");
  ASSERT_TRUE(RefusalHasComeBack(receiver));

  receiver.Open();
  writer.Send("delivered", "签名失败", "超时");
  const auto got = receiver.ReceiveFrom(1, kArrival);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].bytes.find(R"("File":"delivered")"), std::string::npos) << got[0].bytes;
  EXPECT_NE(got[0].sender_port, first[0].sender_port) << "sent again on the socket that was refused";
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(writer.undelivered(), 0u);
}

// A failure page of megabytes used to make a datagram too large to send.
TEST(AuditWriterTest, HugeReasonLeavesAsOneDatagramWithinTheLineLimit) {
  test::UdpReceiver receiver;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(receiver.address()), std::nullopt);
  const std::string reason = "<html>" + std::string(4 << 20, 'p');
  writer.Send("/data/big.bin", "签名失败", reason);
  const auto got = receiver.Receive(1, kArrival);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LE(got[0].size(), kMaxLineBytes);
  EXPECT_GT(got[0].size(), kMaxLineBytes - 6);
  const std::size_t json = got[0].find('{');
  ASSERT_NE(json, std::string::npos);
  ASSERT_EQ(got[0].back(), '\n');
  const nlohmann::json parsed = nlohmann::json::parse(got[0].substr(json, got[0].size() - 1 - json), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << got[0];
  EXPECT_EQ(parsed["File"], "/data/big.bin");
  ExpectCutValue(parsed["Reason"].get<std::string>(), reason);
  EXPECT_EQ(writer.undelivered(), 0u);
}

// A line that cannot be sent at all (a result far beyond a datagram) is
// logged, once for a run of them, and counted; UDP costs nothing to try, so
// the next message is tried, and delivered.
TEST(AuditWriterTest, SendErrorIsLoggedOnceAndCountedAtTheEnd) {
  test::UdpReceiver receiver;
  AuditWriter writer;
  ASSERT_EQ(writer.Init(receiver.address()), std::nullopt);
  LogCapture log;
  const std::string result(70000, 'R');
  for (int i = 0; i < 3; ++i) writer.Send("/data/a.txt", result, "");
  EXPECT_EQ(writer.undelivered(), 3u);
  EXPECT_EQ(log.Count("level=error msg=\"syslog发送失败write udp: Message too long\""), 1u) << log.text();
  writer.Send("after", "签名成功", "");
  ExpectMessageAbout(receiver, "after");

  writer.Finish();
  EXPECT_EQ(log.Count("level=error msg=\"syslog发送失败,共3条审计消息未送达\""), 1u) << log.text();
  EXPECT_EQ(writer.undelivered(), 0u);
  writer.Finish();  // nothing more lost: no second line
  EXPECT_EQ(log.Count("条审计消息未送达"), 1u) << log.text();
}

}  // namespace
}  // namespace qm::audit
