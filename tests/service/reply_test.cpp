// Reply judgement, called directly: every shape of body the service may send.
#include "service/reply.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qm::service {
namespace {

using config::SignMode;

// One row of a reply table: the sign mode and raw body go in, and `ok` and `result` are what the
// judge must give back.
struct ReplyCase {
  std::string name;
  SignMode mode;
  std::string body;
  bool ok;
  std::string result;  // the signature, or the failure text
};
// Printing only the name keeps gtest's parameter output short instead of echoing long bodies.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class SignReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SignReply, SignatureOrFailureText) {
  const ReplyCase& c = GetParam();
  const Expected<std::string> signature = JudgeSignReply(c.mode, c.body);
  // Checked first and fatally, so a wrong success flag stops the test before the text comparison;
  // the streamed text shows whichever side came back.
  ASSERT_EQ(signature.has_value(), c.ok) << (signature ? *signature : signature.error().text);
  // One field serves both outcomes, so an empty `result` can mean an empty signature or an empty
  // failure text.
  EXPECT_EQ(signature ? *signature : signature.error().text, c.result);
}

// In the cipher modes, and in kUnknown, which reads the same way, the code is `resultCode` and
// numbers truncate toward zero: 20000.9 gives 20000 and passes, -1.9 prints -1. A code written as
// text reads as 0, and 1e300 prints the smallest 64-bit value. Success needs 20000 and takes
// `data` as the signature, which is empty when `data` is missing or not a string.
constexpr SignMode kCipher = SignMode::kCipherHttp;
// In server mode only `errorCode` counts, with 0 meaning success; a body without it fails even
// though it prints 0. Success also needs `b64SignedMessage` to be a non-empty string, or the fixed
// no-signature text comes back.
constexpr SignMode kServer = SignMode::kServer;

// An empty body fails with empty text, and the body `null` fails with code 0. Anything that is not
// a single JSON object fails with the body itself as the text: HTML, an array, or an object
// followed by more text. A null `message` prints nothing, while a non-string message prints as
// compact JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignReply,
    ::testing::Values(
        ReplyCase{"CipherSuccess", kCipher, R"({"resultCode":20000,"message":"ok","data":"c2ln"})", true, "c2ln"},
        ReplyCase{"CipherTlsSuccess", SignMode::kCipherHttps, R"({"resultCode":20000,"data":"c2ln"})", true, "c2ln"},
        ReplyCase{"UnknownModeReadsTheCipherReply", SignMode::kUnknown, R"({"resultCode":20000,"data":"c2ln"})", true,
                  "c2ln"},
        ReplyCase{"CodeWrittenAsFraction", kCipher, R"({"resultCode":20000.0,"data":"a"})", true, "a"},
        ReplyCase{"CodeWrittenWithExponent", kCipher, R"({"resultCode":2e4,"data":"a"})", true, "a"},
        ReplyCase{"CodeTruncatedTowardZero", kCipher, R"({"resultCode":20000.9,"data":"a"})", true, "a"},
        ReplyCase{"NoDataIsAnEmptySignature", kCipher, R"({"resultCode":20000})", true, ""},
        ReplyCase{"DataNotATextIsAnEmptySignature", kCipher, R"({"resultCode":20000,"data":7})", true, ""},
        ReplyCase{"CodeAsText", kCipher, R"({"resultCode":"20000","message":"m"})", false,
                  "获取签名数据失败，resultcode=0,messsage=m"},
        ReplyCase{"NegativeCodeTruncated", kCipher, R"({"resultCode":-1.9,"message":"neg"})", false,
                  "获取签名数据失败，resultcode=-1,messsage=neg"},
        ReplyCase{"CodeBeyondSixtyFourBits", kCipher, R"({"resultCode":1e300})", false,
                  "获取签名数据失败，resultcode=-9223372036854775808,messsage="},
        ReplyCase{"MessageNull", kCipher, R"({"resultCode":500,"message":null})", false,
                  "获取签名数据失败，resultcode=500,messsage="},
        ReplyCase{"MessageNotAText", kCipher, R"({"resultCode":500,"message":{"a":[1,true]}})", false,
                  R"(获取签名数据失败，resultcode=500,messsage={"a":[1,true]})"},
        ReplyCase{"EmptyBody", kCipher, "", false, ""},
        ReplyCase{"NullBodyHasNoCode", kCipher, "null", false, "获取签名数据失败，resultcode=0,messsage="},
        ReplyCase{"BodyNotJson", kCipher, "<html>bad gateway</html>", false, "<html>bad gateway</html>"},
        ReplyCase{"BodyAnArray", kCipher, R"([{"resultCode":20000}])", false, R"([{"resultCode":20000}])"},
        ReplyCase{"TextAfterTheObject", kCipher, R"({"resultCode":20000} x)", false, R"({"resultCode":20000} x)"},
        ReplyCase{"ServerSuccess", kServer, R"({"errorCode":0,"b64SignedMessage":"c2ln"})", true, "c2ln"},
        ReplyCase{"ServerWithoutCode", kServer, R"({"b64SignedMessage":"c2ln"})", false,
                  "获取签名数据失败，resultcode=0,messsage="},
        ReplyCase{"ServerFailedCode", kServer, R"({"errorCode":7,"message":"no cert"})", false,
                  "获取签名数据失败，resultcode=7,messsage=no cert"},
        ReplyCase{"ServerReadsNotResultCode", kServer, R"({"resultCode":20000,"b64SignedMessage":"c2ln"})", false,
                  "获取签名数据失败，resultcode=0,messsage="},
        ReplyCase{"ServerEmptySignature", kServer, R"({"errorCode":0,"b64SignedMessage":""})", false,
                  "获取签名数据失败，签名数据不存在或为空"},
        ReplyCase{"ServerSignatureNotAText", kServer, R"({"errorCode":0,"b64SignedMessage":1})", false,
                  "获取签名数据失败，签名数据不存在或为空"},
        ReplyCase{"ServerNoSignature", kServer, R"({"errorCode":0,"data":"c2ln"})", false,
                  "获取签名数据失败，签名数据不存在或为空"}),
    [](const auto& info) { return info.param.name; });

class VerifyReply : public ::testing::TestWithParam<ReplyCase> {};

// Status holds a failure when it has a value, so success is the empty Status and `ok` is compared
// against its absence.
TEST_P(VerifyReply, NothingOrFailureText) {
  const ReplyCase& c = GetParam();
  const Status verdict = JudgeVerifyReply(c.mode, c.body);
  ASSERT_EQ(!verdict.has_value(), c.ok) << verdict->text;
  EXPECT_EQ(verdict ? verdict->text : "", c.result);
}

// Verification reads the same codes as signing but never a signature, and it ignores the body's
// other fields. Server mode's -0.5 truncates to 0 and passes, whereas a missing `errorCode` fails
// even though it prints as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyReply,
    ::testing::Values(
        ReplyCase{"CipherSuccess", kCipher, R"({"resultCode":20000})", true, ""},
        ReplyCase{"CipherTlsSuccess", SignMode::kCipherHttps, R"({"resultCode":2e4})", true, ""},
        ReplyCase{"JudgedByCodeAlone", kCipher, R"({"resultCode":20000,"data":"a\tb"})", true, ""},
        ReplyCase{"FailedCode", kCipher, R"({"resultCode":40001,"message":"signature mismatch"})", false,
                  "验签失败，resultcode=40001,messsage=signature mismatch"},
        ReplyCase{"CodeAsText", SignMode::kCipherHttps, R"({"resultCode":"20000"})", false,
                  "验签失败，resultcode=0,messsage="},
        ReplyCase{"EmptyBody", kCipher, "", false, ""},
        ReplyCase{"NullBody", kCipher, "null", false, "验签失败，resultcode=0,messsage="},
        ReplyCase{"BodyNotAnObject", kCipher, R"("just text")", false, R"("just text")"},
        ReplyCase{"ServerSuccess", kServer, R"({"errorCode":0})", true, ""},
        ReplyCase{"ServerCodeTruncatedToZero", kServer, R"({"errorCode":-0.5})", true, ""},
        ReplyCase{"ServerWithoutCode", kServer, R"({"message":"x"})", false, "验签失败，resultcode=0,messsage=x"},
        ReplyCase{"ServerFailedCode", kServer, R"({"errorCode":1,"message":"signature mismatch"})", false,
                  "验签失败，resultcode=1,messsage=signature mismatch"}),
    [](const auto& info) { return info.param.name; });

TEST(JudgeReply, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // "测试" in a legacy two-byte code page inside the message.
  const std::string body = "{\"resultCode\":50000,\"message\":\"\xB2\xE2\xCA\xD4\"}";
  const auto signed_reply = JudgeSignReply(kCipher, body);
  ASSERT_FALSE(signed_reply);
  // Each of the four undecodable bytes becomes one three-byte replacement sequence, so a bad byte
  // in the message changes the text but not the verdict.
  EXPECT_EQ(signed_reply.error().text,
            "获取签名数据失败，resultcode=50000,messsage=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

  // In server mode a bad byte in the message does not stop the body from parsing, so `errorCode` 0
  // still verifies.
  const auto verified = JudgeVerifyReply(kServer, "{\"errorCode\":0,\"message\":\"\xFF\"}");
  EXPECT_FALSE(verified.has_value()) << verified->text;
}

// Unlike a message inside valid JSON, a body that fails to parse is returned byte for byte,
// invalid bytes included.
TEST(JudgeReply, ABodyThatIsNoJsonKeepsItsOwnBytesAsTheText) {
  const std::string body = "\xFF not json";
  const auto result = JudgeSignReply(kCipher, body);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, body);
}

}  // namespace
}  // namespace qm::service

namespace qm::service {
namespace {

struct BoundCase {
  std::string name;
  std::string text;
  std::string kept;  // the bytes kept before the mark; the whole text when no mark is expected
  // Whether BoundReason must cut and append the length mark; when false the text must come back
  // unchanged.
  bool marked;
};
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class ReasonBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ReasonBound, KeepsTheFirstBytesOnACharacterBoundaryAndSaysHowLongTheWholeWas) {
  const BoundCase& c = GetParam();
  // The mark counts the bytes of the whole original text, not of the kept prefix.
  const std::string mark = "…（全文共" + std::to_string(c.text.size()) + "字节）";
  EXPECT_EQ(BoundReason(c.text), c.marked ? c.kept + mark : c.text);
}

const std::string kHan = "\xE6\xB5\x8B";  // "测", three bytes

// Texts of up to kReasonBytes bytes pass unchanged; longer ones keep at most kReasonBytes bytes. A
// character split by the bound is dropped whole, while a character ending exactly at the bound
// stays. The stray continuation case expects kReasonBytes - 3 bytes kept, three short of the
// bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReasonBound,
    ::testing::Values(BoundCase{"Empty", "", "", false},
                      BoundCase{"ExactlyTheBound", std::string(kReasonBytes, 'x'), "", false},
                      BoundCase{"OneByteOver", std::string(kReasonBytes + 1, 'x'), std::string(kReasonBytes, 'x'), true},
                      // The bound falls after the first byte of a three-byte character:
                      // the whole character goes.
                      BoundCase{"CharacterAcrossTheBound", std::string(kReasonBytes - 1, 'x') + kHan + "yy",
                                std::string(kReasonBytes - 1, 'x'), true},
                      BoundCase{"CharacterEndingAtTheBound", std::string(kReasonBytes - 3, 'x') + kHan + "yy",
                                std::string(kReasonBytes - 3, 'x') + kHan, true},
                      // Continuation bytes with no lead are no character: cut where the bound is.
                      BoundCase{"StrayContinuationBytes", std::string(kReasonBytes + 8, '\x80'),
                                std::string(kReasonBytes - 3, '\x80'), true}),
    [](const auto& info) { return info.param.name; });

// The page is 6 + 4194304 + 7 = 4194317 bytes, so the expected text is its first kReasonBytes
// bytes followed by a mark holding 4194317. Both judges bound a non-JSON body the same way.
TEST(JudgeReply, AHugeReplyGivesABoundedFailureText) {
  const std::string page = "<html>" + std::string(std::size_t{4} << 20, 'x') + "</html>";
  const std::string mark = "…（全文共" + std::to_string(page.size()) + "字节）";
  const auto signed_reply = JudgeSignReply(kCipher, page);
  ASSERT_FALSE(signed_reply);
  EXPECT_EQ(signed_reply.error().text, page.substr(0, kReasonBytes) + mark);
  const Status verified = JudgeVerifyReply(kServer, page);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->text, page.substr(0, kReasonBytes) + mark);

  // A failed code whose message is the huge part.
  const std::string message(std::size_t{1} << 20, 'm');
  // When the body parses and only the message is huge, the fixed prefix stays whole and only the
  // message is bounded; its mark counts the 1048576 message bytes, not the body.
  const auto coded = JudgeSignReply(kCipher, R"({"resultCode":500,"message":")" + message + "\"}");
  ASSERT_FALSE(coded);
  EXPECT_EQ(coded.error().text, "获取签名数据失败，resultcode=500,messsage=" + message.substr(0, kReasonBytes) +
                                    "…（全文共" + std::to_string(message.size()) + "字节）");
}

}  // namespace
}  // namespace qm::service
