#include "audit/audit_writer.h"

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
      {"nosuchhost.invalid:514", "dial udp: lookup nosuchhost.invalid: ", false},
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

// No server at first: filling and sending raise nothing. The refused first
// datagram leaves an error on the socket; the retry on a fresh connection is
// what lets the next message reach the server that has come up meanwhile.
TEST(AuditWriterTest, SilentPortIsNoErrorAndTheNextMessageGetsThroughOnceItListens) {
  test::UdpReceiver receiver = test::UdpReceiver::Refusing();
  AuditWriter writer;
  ASSERT_EQ(writer.Init(receiver.address()), std::nullopt);
  writer.Send("lost", "签名成功", "");
  // Give the refusal of the first datagram time to come back; if it were
  // late the second message would simply pass without the retry.
  std::this_thread::sleep_for(milliseconds(50));

  receiver.Open();
  writer.Send("delivered", "签名失败", "超时");
  ExpectMessageAbout(receiver, "delivered");
}

}  // namespace
}  // namespace qm::audit
