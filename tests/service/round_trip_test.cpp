/*
 * Runs whole sign and verify round trips against the shared development services, one success and
 * one failure per mode. They check that RoundTrip sends exactly one request and turns the reply
 * into an Outcome. Each test scripts the service's next answer, writes and prepares a file, then
 * compares the Outcome's kind and text. The HTTP status of a reply plays no part in the result.
 */
#include "service/round_trip.h"

#include <ostream>

#include <cstdio>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "service_env.h"

namespace qm::service {
namespace {

using testing::ConfigFor;
using testing::HttpService;
using testing::HttpsService;
using testing::ServiceTest;

// The service a configuration for `mode` (and `tls`) sends to.
test::DevService& ServiceFor(long long mode, bool tls) {
  // Modes 2 and 3-over-TLS reach the https service and every other case the http one; each test
  // reads requests back from the same service it scripted.
  return mode == 2 || (mode == 3 && tls) ? HttpsService() : HttpService();
}


// ---- the reply of a real round trip, judged ----------------------------------------
// The shapes of reply bodies are judged directly in reply_test.cpp; here each
// mode gets one success and one failure through the service.

struct ReplyCase {
  std::string name;
  // The numeric sign mode handed to ConfigFor, which decodes it into the configuration.
  long long mode;
  // Changes the target service only in mode 3.
  bool tls;
  nlohmann::json reply;  // the scripted answer: {"body": ..., "status": ...}
  bool ok;
  std::string result;  // the signature, or the failure text
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// The outcome as the signature (or "") when it succeeded, or the failure text.
std::string Text(const Outcome& outcome) { return outcome.succeeded() ? outcome.signature : outcome.error.text; }

class SignReplyTest : public ServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SignReplyTest, Outcome) {
  const ReplyCase& c = GetParam();
  // The answer is queued before RoundTrip, so the service replies with it to the one request.
  ServiceFor(c.mode, c.tls).Next(c.reply);
  const std::string path = File("a.txt", "abc");

  // Signing sends no signature, hence the empty last argument; the verify test passes c2ln
  // instead.
  const Outcome outcome = RoundTrip(*client_, ConfigFor(c.mode, c.tls), Operation::kSign, Prepare(path), "");

  EXPECT_EQ(outcome.kind, c.ok ? Outcome::Kind::kSucceeded : Outcome::Kind::kFailed) << Text(outcome);
  EXPECT_EQ(Text(outcome), c.result);
  // Exactly one request even for a 500 or 502 reply, so RoundTrip does not resend on these
  // answers.
  EXPECT_EQ(ServiceFor(c.mode, c.tls).Requests().size(), 1u);
}

// A scripted answer without a status key, leaving the status to the service.
nlohmann::json Body(const std::string& body) { return {{"body", body}}; }

// A 500 carrying a success body still succeeds, and a 502 with HTML fails only because its body is
// not JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignReplyTest,
    ::testing::Values(
        ReplyCase{"Mode1Success", 1, false, Body(R"({"resultCode":20000,"message":"ok","data":"c2ln"})"), true, "c2ln"},
        ReplyCase{"Mode1Failure", 1, false, Body(R"({"resultCode":-1.9,"message":"neg"})"), false,
                  "获取签名数据失败，resultcode=-1,messsage=neg"},
        ReplyCase{"Mode2Success", 2, false, Body(R"({"resultCode":20000,"data":"c2ln"})"), true, "c2ln"},
        ReplyCase{"Mode2Failure", 2, false, Body(R"({"resultCode":"20000","message":"m"})"), false,
                  "获取签名数据失败，resultcode=0,messsage=m"},
        ReplyCase{"HttpStatusIsIgnored", 1, false,
                  {{"status", 500}, {"body", R"({"resultCode":20000,"data":"c2ln"})"}}, true, "c2ln"},
        ReplyCase{"BodyNotJson", 1, false, {{"status", 502}, {"body", "<html>bad gateway</html>"}}, false,
                  "<html>bad gateway</html>"},
        ReplyCase{"Mode3Success", 3, false, Body(R"({"errorCode":0,"b64SignedMessage":"c2ln"})"), true, "c2ln"},
        ReplyCase{"Mode3Failure", 3, false, Body(R"({"errorCode":7,"message":"no cert"})"), false,
                  "获取签名数据失败，resultcode=7,messsage=no cert"},
        ReplyCase{"Mode3OverTlsSuccess", 3, true, Body(R"({"errorCode":0,"b64SignedMessage":"c2ln"})"), true, "c2ln"},
        ReplyCase{"Mode3OverTlsFailure", 3, true, Body(R"({"errorCode":0,"b64SignedMessage":""})"), false,
                  "获取签名数据失败，签名数据不存在或为空"}),
    [](const auto& info) { return info.param.name; });

class VerifyReplyTest : public ServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(VerifyReplyTest, Outcome) {
  const ReplyCase& c = GetParam();
  ServiceFor(c.mode, c.tls).Next(c.reply);
  const std::string path = File("a.txt", "abc");

  const Outcome outcome = RoundTrip(*client_, ConfigFor(c.mode, c.tls), Operation::kVerify, Prepare(path), "c2ln");

  EXPECT_EQ(outcome.kind, c.ok ? Outcome::Kind::kSucceeded : Outcome::Kind::kFailed) << Text(outcome);
  EXPECT_EQ(Text(outcome), c.result);
  EXPECT_EQ(ServiceFor(c.mode, c.tls).Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyReplyTest,
    ::testing::Values(
        ReplyCase{"Mode1Success", 1, false, Body(R"({"resultCode":20000})"), true, ""},
        ReplyCase{"Mode1Failure", 1, false, Body(R"({"resultCode":40001,"message":"signature mismatch"})"), false,
                  "验签失败，resultcode=40001,messsage=signature mismatch"},
        ReplyCase{"Mode2Success", 2, false, Body(R"({"resultCode":2e4})"), true, ""},
        ReplyCase{"Mode2Failure", 2, false, Body(R"({"resultCode":"20000"})"), false, "验签失败，resultcode=0,messsage="},
        ReplyCase{"JudgedByCodeAlone", 1, false, {{"status", 500}, {"body", R"({"resultCode":20000,"data":"a\tb"})"}},
                  true, ""},
        ReplyCase{"Mode3Success", 3, false, Body(R"({"errorCode":0})"), true, ""},
        ReplyCase{"Mode3Failure", 3, false, Body(R"({"message":"x"})"), false, "验签失败，resultcode=0,messsage=x"},
        ReplyCase{"Mode3OverTlsSuccess", 3, true, Body(R"({"errorCode":-0.5})"), true, ""},
        ReplyCase{"Mode3OverTlsFailure", 3, true, Body(R"({"errorCode":1,"message":"signature mismatch"})"), false,
                  "验签失败，resultcode=1,messsage=signature mismatch"}),
    [](const auto& info) { return info.param.name; });

// Prepare leaves the file digested and ready, and moving the PreparedFile keeps that state, so
// RoundTrip can finish a file prepared earlier.
TEST_F(ServiceTest, PreparedFileCanBeFinishedLater) {
  const std::string path = File("a.txt", "abc");
  PreparedFile prepared = Prepare(path);
  ASSERT_EQ(prepared.stage(), PreparedFile::Stage::kReady);
  EXPECT_EQ(prepared.digest(), "Zsfw9GLu7dnR8tRr3BDk4kFnxIdc8veiKX2gK49LqOA=");  // SM3("abc")
  PreparedFile moved = std::move(prepared);
  const Outcome outcome = RoundTrip(*client_, ConfigFor(1), Operation::kSign, std::move(moved), "");
  EXPECT_TRUE(outcome.succeeded()) << outcome.error.text;
}

// Mode 2 reaches the https service, which demands kAppKey; its refusal comes back as an ordinary
// failed code in the body.
TEST_F(ServiceTest, WrongApplicationKeyIsRefusedByTheService) {
  config::SignVerifyConfig config = ConfigFor(2);
  config.AppKey = "not-the-key";
  const Outcome outcome = RoundTrip(*client_, config, Operation::kSign, Prepare(File("a.txt", "abc")), "");
  EXPECT_EQ(outcome.kind, Outcome::Kind::kFailed);
  EXPECT_EQ(outcome.error.text, "获取签名数据失败，resultcode=40100,messsage=invalid appkey");
}

}  // namespace
}  // namespace qm::service
