// One file's round trip and its audit message, as every command runs it:
// the development signing service, a real UDP receiver, real files.
#include "command/file_step.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "service_env.h"

namespace qm::command {
namespace {

using service::testing::AuditRecord;
using service::testing::ConfigFor;
using service::testing::HttpService;

// Each helper copies the config, points its audit at the fixture's UDP receiver, and builds a
// fresh Run on the fixture's HTTP client with a standard-output console. It then connects the
// audit and runs a single RoundTripAndAudit, and the tests read back the service's requests and
// the receiver's records.
class FileStepTest : public service::testing::ServiceTest {
 protected:
  // The run of `config`, auditing to the fixture's receiver.
  Expected<std::string> SignFile(config::SignVerifyConfig config, const std::string& path) {
    // The config arrives by value, so this override stays local and a test can pass the same
    // record to both SignFile and VerifyFile.
    config.SyslogAddress = receiver_.address();
    command::Run run(config, [this]() -> service::HttpClient& { return *client_; }, report::StdoutConsole());
    // The audit connection is made before the round trip that sends the audit message.
    run.ConnectAudit();
    // Signing passes an empty signature argument; only VerifyFile hands one in.
    service::Outcome outcome = RoundTripAndAudit(run, service::Operation::kSign, service::Prepare(path), "");
    // A failed outcome becomes the Expected's error, which the tests compare with the audit
    // reason.
    if (!outcome.succeeded()) return outcome.error;
    return outcome.signature;
  }
  Status VerifyFile(config::SignVerifyConfig config, const std::string& path, const std::string& signature) {
    config.SyslogAddress = receiver_.address();
    command::Run run(config, [this]() -> service::HttpClient& { return *client_; }, report::StdoutConsole());
    run.ConnectAudit();
    service::Outcome outcome = RoundTripAndAudit(run, service::Operation::kVerify, service::Prepare(path), signature);
    if (!outcome.succeeded()) return outcome.error;
    // nullopt is a passed verification; a value carries the failure text.
    return std::nullopt;
  }
};

// A signature the data file cannot hold fails the signing, and is audited so.
TEST_F(FileStepTest, UnrecordableSignatureFailsTheSigning) {
  // The batch tests look for "\t" + path + "\t" and count newlines, so the data file is
  // tab-separated with one record per line, and a signature holding a tab or a newline cannot be
  // stored. Each body queues one such reply for one signing.
  for (const char* body : {R"({"resultCode":20000,"data":"a\tb"})", R"({"resultCode":20000,"data":"a\nb"})"}) {
    HttpService().Next({{"body", body}});
    const std::string path = File("a.txt", "abc");
    Expected<std::string> signature = SignFile(ConfigFor(1), path);
    ASSERT_FALSE(signature);
    // The same text is the audit reason, so the returned error and the audit record agree on why
    // signing failed.
    EXPECT_EQ(signature.error().text, "获取签名数据失败，签名数据含有非法字符");
    EXPECT_THAT(Audits(), ::testing::ElementsAre(AuditRecord{path, "签名失败", signature.error().text}));
  }
}

// One signing reply carries resultCode 20000 and one verification reply carries 40001. The failure
// text is built from that code and the message field, and the success record has an empty reason.
TEST_F(FileStepTest, SuccessAndFailureAreAudited) {
  const std::string path = File("a.txt", "abc");
  HttpService().Next({{"body", R"({"resultCode":20000,"data":"c2ln"})"}});
  // The data field "c2ln" comes back unchanged as the signature.
  EXPECT_EQ(*SignFile(ConfigFor(1), path), "c2ln");
  HttpService().Next({{"body", R"({"resultCode":40001,"message":"m"})"}});
  const Status verdict = VerifyFile(ConfigFor(1), path, "c2ln");
  // A value in the Status means verification failed.
  ASSERT_TRUE(verdict);
  EXPECT_THAT(Audits(2), ::testing::ElementsAre(AuditRecord{path, "签名成功", ""},
                                                 AuditRecord{path, "验签失败", "验签失败，resultcode=40001,messsage=m"}));
}

// ---- failures before any reply ---------------------------------------------------

struct TransportCase {
  // Used by PrintTo and the instantiation's name generator as the test name.
  std::string name;
  // Passed to ConfigFor as the signing mode.
  long long mode;
  // When set, it is queued with Next before each operation to script the service's behaviour for
  // that request.
  nlohmann::json directive;  // null: none
  // Only this prefix of the client's failure text is checked, because the rest may vary.
  std::string text_start;
};
// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

class TransportTest : public FileStepTest, public ::testing::WithParamInterface<TransportCase> {};

// Unlike refusals, these failures still send one audit record per operation, so sign and verify
// give two records whose reasons are the client's texts.
TEST_P(TransportTest, BothOperationsFailWithTheClientsTextAsReason) {
  const TransportCase& c = GetParam();
  const std::string path = File("a.txt", "abc");
  config::SignVerifyConfig config = ConfigFor(c.mode);
  // A one-second timeout is shorter than the TimeOut case's 4000 ms delay, so the client gives up
  // before any reply.
  config.TimeoutSec = 1;

  // The directive is queued before each operation, one per request.
  if (!c.directive.is_null()) HttpService().Next(c.directive);
  Expected<std::string> signature = SignFile(config, path);
  ASSERT_FALSE(signature);
  EXPECT_THAT(signature.error().text, ::testing::StartsWith(c.text_start));

  if (!c.directive.is_null()) HttpService().Next(c.directive);
  const Status verdict = VerifyFile(config, path, "c2ln");
  ASSERT_TRUE(verdict);
  // The verification failure starts with the same client text as the signing one.
  EXPECT_THAT(verdict->text, ::testing::StartsWith(c.text_start));

  EXPECT_THAT(Audits(2),
              ::testing::ElementsAre(AuditRecord{path, "签名失败", signature.error().text},
                                     AuditRecord{path, "验签失败", verdict->text}));
}

// Modes 0 and 4 yield the client's bad-URL text with no directive. Mode 1 with a 4000 ms delay
// times out, and mode 1 with a closed connection gets nothing back.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTest,
    ::testing::Values(TransportCase{"ModeZero", 0, nullptr, "URL using bad/illegal format or missing URL"},
                      TransportCase{"ModeFour", 4, nullptr, "URL using bad/illegal format or missing URL"},
                      TransportCase{"TimeOut", 1, {{"delay_ms", 4000}}, "Timeout was reached"},
                      TransportCase{"ConnectionDropped", 1, {{"close", true}}, "Server returned nothing"}),
    [](const auto& info) { return info.param.name; });

// An empty service address in mode 1 fails in the client and, like the other transport failures,
// is audited.
TEST_F(FileStepTest, EmptyAddressIsATransportFailure) {
  config::SignVerifyConfig config = ConfigFor(1);
  config.IpaAddress = "";
  const std::string path = File("a.txt", "abc");
  Expected<std::string> signature = SignFile(config, path);
  ASSERT_FALSE(signature);
  EXPECT_THAT(Audits(), ::testing::ElementsAre(AuditRecord{path, "签名失败", signature.error().text}));
}

struct RefusalCase {
  std::string name;
  std::string target;  // under the test folder
  // Appended directly to the full path to give the expected refusal text.
  std::string suffix;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public FileStepTest, public ::testing::WithParamInterface<RefusalCase> {};

// A missing path or a directory is refused before any request: both operations return the path
// plus the suffix, nothing reaches the service, and no audit record arrives.
TEST_P(RefusalTest, NoRequestAndNoAuditMessage) {
  const RefusalCase& c = GetParam();
  // Creates the directory that the Directory case targets; the Missing case's file is never
  // written.
  std::filesystem::create_directories(dir_ / "folder");
  const std::string path = dir_ / c.target;

  Expected<std::string> signature = SignFile(ConfigFor(1), path);
  const Status verdict = VerifyFile(ConfigFor(1), path, "c2ln");

  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().text, path + c.suffix);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->text, path + c.suffix);
  // Waits up to 30 ms for one record and expects none, which keeps the test short while giving a
  // stray message time to arrive.
  EXPECT_TRUE(Audits(1, std::chrono::milliseconds(30)).empty());
  EXPECT_TRUE(HttpService().Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
                         ::testing::Values(RefusalCase{"Missing", "missing.txt", " 文件无法打开"},
                                           RefusalCase{"Directory", "folder", " 这不是一个文件，是一个文件夹"}),
                         [](const auto& info) { return info.param.name; });

// Reading /proc/self/mem from its start fails, though opening it works: a
// real file whose content cannot be read.
TEST_F(FileStepTest, ReadErrorIsLoggedAuditedAndEndsTheRoundTrip) {
  const std::string path = "/proc/self/mem";
  // Log output goes to a temporary file for the signing call only, and is restored to stdout
  // before any assertion runs.
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  logging::SetOutput(log);
  Expected<std::string> signature = SignFile(ConfigFor(1), path);
  logging::SetOutput(stdout);
  // Rewinds to read back the first logged line, of which the buffer holds up to 511 characters.
  std::rewind(log);
  char line[512] = {};
  const bool logged = std::fgets(line, sizeof line, log) != nullptr;
  std::fclose(log);

  ASSERT_FALSE(signature);
  // The error text joins the path, a fixed phrase and the system's error text, with no separator
  // between the last two.
  EXPECT_EQ(signature.error().text, path + " 文件读取失败Input/output error");
  ASSERT_TRUE(logged);
  // The log line carries the error level and the system error text as a quoted msg field.
  EXPECT_THAT(line, ::testing::HasSubstr(R"(level=error msg="Input/output error")"));
  EXPECT_THAT(Audits(), ::testing::ElementsAre(AuditRecord{path, "签名失败", signature.error().text}));
  // The service sees no request, so the failed read ends the round trip before anything is sent.
  EXPECT_TRUE(HttpService().Requests().empty());
}

// ---- the real protocol ---------------------------------------------------------------

struct ModeCase {
  std::string name;
  long long mode;
  // Selects the TLS variant through ConfigFor's second argument rather than through the mode.
  bool tls;
  std::string mismatch;  // the failure text of a signature that does not fit
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class SignThenVerifyTest : public FileStepTest, public ::testing::WithParamInterface<ModeCase> {};

// Signs 5000 bytes, verifies the untouched file, then appends one byte and verifies again. The
// first verification passes, the second fails with the mode's mismatch text, and the three audit
// records arrive in that order.
TEST_P(SignThenVerifyTest, SignatureFitsTheFileUntilItChanges) {
  const ModeCase& c = GetParam();
  const config::SignVerifyConfig config = ConfigFor(c.mode, c.tls);
  // The second File call below uses the same name, so it rewrites this file in place.
  const std::string path = File("doc.bin", std::string(5000, 'q'));

  Expected<std::string> signature = SignFile(config, path);
  ASSERT_TRUE(signature) << signature.error().text;
  ASSERT_FALSE(signature->empty());
  EXPECT_EQ(VerifyFile(config, path, *signature), std::nullopt);
  // The content grows to 5001 bytes, so the stored signature no longer fits.
  File("doc.bin", std::string(5000, 'q') + "!");
  const Status changed = VerifyFile(config, path, *signature);

  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->text, c.mismatch);
  EXPECT_THAT(Audits(3), ::testing::ElementsAre(AuditRecord{path, "签名成功", ""}, AuditRecord{path, "验签成功", ""},
                                                 AuditRecord{path, "验签失败", c.mismatch}));
}

// The cipher modes 1 and 2 report a mismatch as resultcode 40001, while mode 3 reports resultcode
// 1 both with and without TLS.
INSTANTIATE_TEST_SUITE_P(
    Modes, SignThenVerifyTest,
    ::testing::Values(ModeCase{"CipherHttp", 1, false, "验签失败，resultcode=40001,messsage=signature mismatch"},
                      ModeCase{"CipherHttps", 2, false, "验签失败，resultcode=40001,messsage=signature mismatch"},
                      ModeCase{"ServerHttp", 3, false, "验签失败，resultcode=1,messsage=signature mismatch"},
                      ModeCase{"ServerHttps", 3, true, "验签失败，resultcode=1,messsage=signature mismatch"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::command
