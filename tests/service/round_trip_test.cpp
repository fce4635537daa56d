#include "service/round_trip.h"

#include <cstdio>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "service_env.h"

namespace qm::service {
namespace {

using testing::AuditRecord;
using testing::ConfigFor;
using testing::HttpService;
using testing::HttpsService;
using testing::ServiceTest;

// The service a configuration for `mode` (and `tls`) sends to.
test::DevService& ServiceFor(long long mode, bool tls) {
  return mode == 2 || (mode == 3 && tls) ? HttpsService() : HttpService();
}


// ---- one outcome per scripted reply ---------------------------------------------

struct ReplyCase {
  std::string name;
  long long mode;
  bool tls;
  nlohmann::json reply;       // the scripted answer: {"body": ..., "status": ...}
  bool ok;
  std::string result;         // the signature, or the failure text
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class SignReplyTest : public ServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SignReplyTest, OutcomeAndItsAuditMessage) {
  const ReplyCase& c = GetParam();
  ServiceFor(c.mode, c.tls).Next(c.reply);
  const std::string path = File("a.txt", "abc");

  Expected<std::string> signature = GetSignResponse(*client_, audit_, ConfigFor(c.mode, c.tls), path);

  ASSERT_EQ(signature.has_value(), c.ok) << (signature ? *signature : signature.error().text);
  EXPECT_EQ(signature ? *signature : signature.error().text, c.result);
  EXPECT_THAT(Audits(2, std::chrono::milliseconds(500)),
              ::testing::ElementsAre(AuditRecord{path, c.ok ? "签名成功" : "签名失败", c.ok ? "" : c.result}));
  EXPECT_EQ(ServiceFor(c.mode, c.tls).Requests().size(), 1u);
}

nlohmann::json Body(const std::string& body) { return {{"body", body}}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, SignReplyTest,
    ::testing::Values(
        ReplyCase{"Mode1Success", 1, false, Body(R"({"resultCode":20000,"message":"ok","data":"c2ln"})"), true, "c2ln"},
        ReplyCase{"Mode2Success", 2, false, Body(R"({"resultCode":20000,"data":"c2ln"})"), true, "c2ln"},
        ReplyCase{"HttpStatusIsIgnored", 1, false,
                  {{"status", 500}, {"body", R"({"resultCode":20000,"data":"c2ln"})"}}, true, "c2ln"},
        ReplyCase{"CodeWrittenAsFraction", 1, false, Body(R"({"resultCode":20000.0,"data":"a"})"), true, "a"},
        ReplyCase{"CodeWrittenWithExponent", 1, false, Body(R"({"resultCode":2e4,"data":"a"})"), true, "a"},
        ReplyCase{"CodeTruncatedTowardZero", 1, false, Body(R"({"resultCode":20000.9,"data":"a"})"), true, "a"},
        ReplyCase{"NoDataIsAnEmptySignature", 1, false, Body(R"({"resultCode":20000})"), true, ""},
        ReplyCase{"DataNotATextIsAnEmptySignature", 1, false, Body(R"({"resultCode":20000,"data":7})"), true, ""},
        ReplyCase{"CodeAsText", 1, false, Body(R"({"resultCode":"20000","message":"m"})"), false,
                  "获取签名数据失败，resultcode=0,messsage=m"},
        ReplyCase{"NegativeCodeTruncated", 1, false, Body(R"({"resultCode":-1.9,"message":"neg"})"), false,
                  "获取签名数据失败，resultcode=-1,messsage=neg"},
        ReplyCase{"CodeBeyondSixtyFourBits", 1, false, Body(R"({"resultCode":1e300})"), false,
                  "获取签名数据失败，resultcode=-9223372036854775808,messsage="},
        ReplyCase{"MessageNull", 1, false, Body(R"({"resultCode":500,"message":null})"), false,
                  "获取签名数据失败，resultcode=500,messsage="},
        ReplyCase{"MessageNotAText", 1, false, Body(R"({"resultCode":500,"message":{"a":[1,true]}})"), false,
                  R"(获取签名数据失败，resultcode=500,messsage={"a":[1,true]})"},
        ReplyCase{"EmptyBody", 1, false, Body(""), false, ""},
        ReplyCase{"NullBodyHasNoCode", 1, false, Body("null"), false, "获取签名数据失败，resultcode=0,messsage="},
        ReplyCase{"BodyNotJson", 1, false, {{"status", 502}, {"body", "<html>bad gateway</html>"}}, false,
                  "<html>bad gateway</html>"},
        ReplyCase{"BodyAnArray", 1, false, Body(R"([{"resultCode":20000}])"), false, R"([{"resultCode":20000}])"},
        ReplyCase{"TextAfterTheObject", 1, false, Body(R"({"resultCode":20000} x)"), false, R"({"resultCode":20000} x)"},
        ReplyCase{"SignatureWithTab", 1, false, Body(R"({"resultCode":20000,"data":"a\tb"})"), false,
                  "获取签名数据失败，签名数据含有非法字符"},
        ReplyCase{"Mode3Success", 3, false, Body(R"({"errorCode":0,"b64SignedMessage":"c2ln"})"), true, "c2ln"},
        ReplyCase{"Mode3OverTls", 3, true, Body(R"({"errorCode":0,"b64SignedMessage":"c2ln"})"), true, "c2ln"},
        ReplyCase{"Mode3WithoutCode", 3, false, Body(R"({"b64SignedMessage":"c2ln"})"), false,
                  "获取签名数据失败，resultcode=0,messsage="},
        ReplyCase{"Mode3FailedCode", 3, false, Body(R"({"errorCode":7,"message":"no cert"})"), false,
                  "获取签名数据失败，resultcode=7,messsage=no cert"},
        ReplyCase{"Mode3ReadsNotResultCode", 3, false, Body(R"({"resultCode":20000,"b64SignedMessage":"c2ln"})"),
                  false, "获取签名数据失败，resultcode=0,messsage="},
        ReplyCase{"Mode3EmptySignature", 3, false, Body(R"({"errorCode":0,"b64SignedMessage":""})"), false,
                  "获取签名数据失败，签名数据不存在或为空"},
        ReplyCase{"Mode3SignatureNotAText", 3, false, Body(R"({"errorCode":0,"b64SignedMessage":1})"), false,
                  "获取签名数据失败，签名数据不存在或为空"},
        ReplyCase{"Mode3NoSignature", 3, false, Body(R"({"errorCode":0,"data":"c2ln"})"), false,
                  "获取签名数据失败，签名数据不存在或为空"},
        ReplyCase{"Mode3SignatureWithLineFeed", 3, false, Body(R"({"errorCode":0,"b64SignedMessage":"a\nb"})"), false,
                  "获取签名数据失败，签名数据含有非法字符"}),
    [](const auto& info) { return info.param.name; });

class VerifyReplyTest : public ServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(VerifyReplyTest, OutcomeAndItsAuditMessage) {
  const ReplyCase& c = GetParam();
  ServiceFor(c.mode, c.tls).Next(c.reply);
  const std::string path = File("a.txt", "abc");

  const Status verdict = GetVerifyResponse(*client_, audit_, ConfigFor(c.mode, c.tls), path, "c2ln");

  ASSERT_EQ(!verdict.has_value(), c.ok) << verdict->text;
  EXPECT_EQ(verdict ? verdict->text : "", c.result);
  EXPECT_THAT(Audits(2, std::chrono::milliseconds(500)),
              ::testing::ElementsAre(AuditRecord{path, c.ok ? "验签成功" : "验签失败", c.result}));
  EXPECT_EQ(ServiceFor(c.mode, c.tls).Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyReplyTest,
    ::testing::Values(
        ReplyCase{"Mode1Success", 1, false, Body(R"({"resultCode":20000})"), true, ""},
        ReplyCase{"Mode2Success", 2, false, Body(R"({"resultCode":2e4})"), true, ""},
        ReplyCase{"JudgedByCodeAlone", 1, false, {{"status", 500}, {"body", R"({"resultCode":20000,"data":"a\tb"})"}},
                  true, ""},
        ReplyCase{"FailedCode", 1, false, Body(R"({"resultCode":40001,"message":"signature mismatch"})"), false,
                  "验签失败，resultcode=40001,messsage=signature mismatch"},
        ReplyCase{"CodeAsText", 2, false, Body(R"({"resultCode":"20000"})"), false, "验签失败，resultcode=0,messsage="},
        ReplyCase{"EmptyBody", 1, false, Body(""), false, ""},
        ReplyCase{"NullBody", 1, false, Body("null"), false, "验签失败，resultcode=0,messsage="},
        ReplyCase{"BodyNotAnObject", 1, false, Body(R"("just text")"), false, R"("just text")"},
        ReplyCase{"Mode3Success", 3, false, Body(R"({"errorCode":0})"), true, ""},
        ReplyCase{"Mode3OverTlsSuccess", 3, true, Body(R"({"errorCode":-0.5})"), true, ""},
        ReplyCase{"Mode3WithoutCode", 3, false, Body(R"({"message":"x"})"), false, "验签失败，resultcode=0,messsage=x"},
        ReplyCase{"Mode3FailedCode", 3, false, Body(R"({"errorCode":1,"message":"signature mismatch"})"), false,
                  "验签失败，resultcode=1,messsage=signature mismatch"}),
    [](const auto& info) { return info.param.name; });

// ---- failures before any reply ---------------------------------------------------

struct TransportCase {
  std::string name;
  long long mode;
  nlohmann::json directive;  // null: none
  std::string text_start;
};
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

class TransportTest : public ServiceTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TransportTest, BothOperationsFailWithTheClientsTextAsReason) {
  const TransportCase& c = GetParam();
  const std::string path = File("a.txt", "abc");
  config::SignVerifyConfig config = ConfigFor(c.mode);
  config.TimeoutSec = 1;

  if (!c.directive.is_null()) HttpService().Next(c.directive);
  Expected<std::string> signature = GetSignResponse(*client_, audit_, config, path);
  ASSERT_FALSE(signature);
  EXPECT_THAT(signature.error().text, ::testing::StartsWith(c.text_start));

  if (!c.directive.is_null()) HttpService().Next(c.directive);
  const Status verdict = GetVerifyResponse(*client_, audit_, config, path, "c2ln");
  ASSERT_TRUE(verdict);
  EXPECT_THAT(verdict->text, ::testing::StartsWith(c.text_start));

  EXPECT_THAT(Audits(3, std::chrono::milliseconds(500)),
              ::testing::ElementsAre(AuditRecord{path, "签名失败", signature.error().text},
                                     AuditRecord{path, "验签失败", verdict->text}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTest,
    ::testing::Values(TransportCase{"ModeZero", 0, nullptr, "URL using bad/illegal format or missing URL"},
                      TransportCase{"ModeFour", 4, nullptr, "URL using bad/illegal format or missing URL"},
                      TransportCase{"TimeOut", 1, {{"delay_ms", 4000}}, "Timeout was reached"},
                      TransportCase{"ConnectionDropped", 1, {{"close", true}}, "Server returned nothing"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServiceTest, EmptyAddressIsATransportFailure) {
  config::SignVerifyConfig config = ConfigFor(1);
  config.IpaAddress = "";
  const std::string path = File("a.txt", "abc");
  Expected<std::string> signature = GetSignResponse(*client_, audit_, config, path);
  ASSERT_FALSE(signature);
  EXPECT_THAT(Audits(), ::testing::ElementsAre(AuditRecord{path, "签名失败", signature.error().text}));
}

struct RefusalCase {
  std::string name;
  std::string target;  // under the test folder
  std::string suffix;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ServiceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NoRequestAndNoAuditMessage) {
  const RefusalCase& c = GetParam();
  std::filesystem::create_directories(dir_ / "folder");
  const std::string path = dir_ / c.target;

  Expected<std::string> signature = GetSignResponse(*client_, audit_, ConfigFor(1), path);
  const Status verdict = GetVerifyResponse(*client_, audit_, ConfigFor(1), path, "c2ln");

  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().text, path + c.suffix);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->text, path + c.suffix);
  EXPECT_TRUE(Audits(1, std::chrono::milliseconds(300)).empty());
  EXPECT_TRUE(HttpService().Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
                         ::testing::Values(RefusalCase{"Missing", "missing.txt", " 文件无法打开"},
                                           RefusalCase{"Directory", "folder", " 这不是一个文件，是一个文件夹"}),
                         [](const auto& info) { return info.param.name; });

// Reading /proc/self/mem from its start fails, though opening it works: a
// real file whose content cannot be read.
TEST_F(ServiceTest, ReadErrorIsLoggedAuditedAndEndsTheRoundTrip) {
  const std::string path = "/proc/self/mem";
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  logging::SetOutput(log);
  Expected<std::string> signature = GetSignResponse(*client_, audit_, ConfigFor(1), path);
  logging::SetOutput(stdout);
  std::rewind(log);
  char line[512] = {};
  const bool logged = std::fgets(line, sizeof line, log) != nullptr;
  std::fclose(log);

  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().text, path + " 文件读取失败Input/output error");
  ASSERT_TRUE(logged);
  EXPECT_THAT(line, ::testing::HasSubstr(R"(level=error msg="Input/output error")"));
  EXPECT_THAT(Audits(), ::testing::ElementsAre(AuditRecord{path, "签名失败", signature.error().text}));
  EXPECT_TRUE(HttpService().Requests().empty());
}

TEST_F(ServiceTest, PreparedFileCanBeFinishedLater) {
  const std::string path = File("a.txt", "abc");
  PreparedFile prepared = Prepare(path);
  ASSERT_EQ(prepared.stage(), PreparedFile::Stage::kReady);
  EXPECT_EQ(prepared.digest(), "Zsfw9GLu7dnR8tRr3BDk4kFnxIdc8veiKX2gK49LqOA=");  // SM3("abc")
  PreparedFile moved = std::move(prepared);
  Expected<std::string> signature = Sign(*client_, audit_, ConfigFor(1), std::move(moved));
  EXPECT_TRUE(signature) << signature.error().text;
}

// ---- the real protocol ---------------------------------------------------------------

struct ModeCase {
  std::string name;
  long long mode;
  bool tls;
  std::string mismatch;  // the failure text of a signature that does not fit
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class SignThenVerifyTest : public ServiceTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SignThenVerifyTest, SignatureFitsTheFileUntilItChanges) {
  const ModeCase& c = GetParam();
  const config::SignVerifyConfig config = ConfigFor(c.mode, c.tls);
  const std::string path = File("doc.bin", std::string(5000, 'q'));

  Expected<std::string> signature = GetSignResponse(*client_, audit_, config, path);
  ASSERT_TRUE(signature) << signature.error().text;
  ASSERT_FALSE(signature->empty());
  EXPECT_EQ(GetVerifyResponse(*client_, audit_, config, path, *signature), std::nullopt);
  File("doc.bin", std::string(5000, 'q') + "!");
  const Status changed = GetVerifyResponse(*client_, audit_, config, path, *signature);

  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->text, c.mismatch);
  EXPECT_THAT(Audits(3), ::testing::ElementsAre(AuditRecord{path, "签名成功", ""}, AuditRecord{path, "验签成功", ""},
                                                 AuditRecord{path, "验签失败", c.mismatch}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SignThenVerifyTest,
    ::testing::Values(ModeCase{"CipherHttp", 1, false, "验签失败，resultcode=40001,messsage=signature mismatch"},
                      ModeCase{"CipherHttps", 2, false, "验签失败，resultcode=40001,messsage=signature mismatch"},
                      ModeCase{"ServerHttp", 3, false, "验签失败，resultcode=1,messsage=signature mismatch"},
                      ModeCase{"ServerHttps", 3, true, "验签失败，resultcode=1,messsage=signature mismatch"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServiceTest, WrongApplicationKeyIsRefusedByTheService) {
  config::SignVerifyConfig config = ConfigFor(2);
  config.AppKey = "not-the-key";
  Expected<std::string> signature = GetSignResponse(*client_, audit_, config, File("a.txt", "abc"));
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().text, "获取签名数据失败，resultcode=40100,messsage=invalid appkey");
}

}  // namespace
}  // namespace qm::service
