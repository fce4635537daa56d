// What goes over the wire in each signing mode, as the development service
// recorded it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/version.h"
#include "service/request.h"
#include "service/round_trip.h"
#include "service_env.h"

namespace qm::service {
namespace {

using testing::ConfigFor;
using testing::HttpService;
using testing::HttpsService;
using testing::kAppKey;
using testing::ServiceTest;

// Each expected body below carries this value as its data, since the prepared file holds "abc";
// the test needs nothing else from it.
constexpr const char* kDigestOfAbc = "Zsfw9GLu7dnR8tRr3BDk4kFnxIdc8veiKX2gK49LqOA=";
constexpr const char* kSignature = "c2lnbmF0dXJl";
// Needs escaping in a JSON body: <, > and & as \u escapes, the quote with a backslash.
constexpr const char* kCertAlias = R"(证书<1>&"x")";
// kCertAlias as it must appear inside a JSON string in the mode-3 bodies. The bytes differ in
// length from kCertAlias, and Content-Length is checked against them.
constexpr const char* kCertAliasJson = R"(证书\u003c1\u003e\u0026\"x\")";

// One scenario: the mode number and TLS flag fed to ConfigFor, the operation, and the exact path
// and body the service must record.
struct WireCase {
  std::string name;
  long long mode;
  bool tls;
  Operation operation;
  std::string path;
  std::string body;
};
// Printing only the name keeps gtest's parameter dumps short, instead of printing the whole body.
void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

// Returns std::string so the expected bodies can be built with +. A raw literal added to a const
// char* would not compile.
std::string D() { return kDigestOfAbc; }

class WireTest : public ServiceTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, PathHeadersAndBodyAreExact) {
  const WireCase& c = GetParam();
  // CertAlias is replaced with a value that needs escaping, so the mode-3 bodies also check the
  // JSON escaping.
  config::SignVerifyConfig config = ConfigFor(c.mode, c.tls);
  config.CertAlias = kCertAlias;
  // Mode 2 always goes to the https service whatever the flag says (Mode2Sign has tls false). The
  // other modes choose by the flag.
  test::DevService& service = c.mode == 2 || c.tls ? HttpsService() : HttpService();
  // Scripts the answer to the one signing request the round trip makes.
  service.Next({{"body", R"({"resultCode":20000,"errorCode":0,"b64SignedMessage":"s"})"}});
  const std::string path = File("a.txt", "abc");

  // Signing sends no signature. Verifying sends kSignature, which shows up as b64SignData or
  // b64SignedMessage in the expected bodies.
  const std::string signature = c.operation == Operation::kSign ? "" : kSignature;
  const Outcome outcome = RoundTrip(*client_, config, c.operation, Prepare(path), signature);
  ASSERT_TRUE(outcome.succeeded()) << outcome.error.text;

  const nlohmann::json requests = service.Requests();
  // Exactly one request: a retry or an extra call would fail here.
  ASSERT_EQ(requests.size(), 1u);
  const nlohmann::json& request = requests[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], c.path);
  EXPECT_EQ(request["body"], c.body);
  // The headers are compared as a whole object, so an extra or missing header fails.
  // Content-Length is the byte count of the expected body, not a character count.
  nlohmann::json headers = {{"Accept", "application/json"},
                            {"Accept-Encoding", "gzip"},
                            {"Content-Length", std::to_string(c.body.size())},
                            {"Content-Type", "application/json"},
                            {"Host", service.address()},
                            {"User-Agent", "Quillmark/" QM_RELEASE_VERSION}};
  // Only mode 2 adds the application key header.
  if (c.mode == 2) headers["Appkey"] = kAppKey;
  EXPECT_EQ(request["headers"], headers);
}

// The name generator makes each case's name its test name, such as
// Modes/WireTest.Mode3Sign/Mode3Sign.
INSTANTIATE_TEST_SUITE_P(
    Modes, WireTest,
    ::testing::Values(
        WireCase{"Mode1Sign", 1, false, Operation::kSign, "/cipher/v1/cipher/cdbPkcs7DetachSignEx",
                 R"({"b64Data":")" + D() + R"("})"},
        WireCase{"Mode1Verify", 1, false, Operation::kVerify, "/cipher/v1/cipher/cdbPkcs7DetachVerifyEx",
                 R"({"b64Data":")" + D() + R"(","b64SignData":"c2lnbmF0dXJl"})"},
        WireCase{"Mode2Sign", 2, false, Operation::kSign, "/cipher/v1/cipher/cdbPkcs7DetachSignEx",
                 R"({"b64Data":")" + D() + R"("})"},
        WireCase{"Mode2VerifyTlsFlagIgnored", 2, true, Operation::kVerify, "/cipher/v1/cipher/cdbPkcs7DetachVerifyEx",
                 R"({"b64Data":")" + D() + R"(","b64SignData":"c2lnbmF0dXJl"})"},
        WireCase{"Mode3Sign", 3, false, Operation::kSign, "/api/svs/bss/signMessageDetach",
                 R"({"b64OriginData":")" + D() + R"(","certAlias":")" + kCertAliasJson + R"(","hashType":""})"},
        WireCase{"Mode3VerifyOverTls", 3, true, Operation::kVerify, "/api/svs/bss/verifySignedMessageDetach",
                 R"({"b64OriginData":")" + D() + R"(","b64SignedMessage":"c2lnbmF0dXJl","certAlias":")" +
                     kCertAliasJson + R"(","hashType":""})"}),
    [](const auto& info) { return info.param.name; });

// cpp-httplib drops empty header values, so the service cannot show this
// one; HttpClientTest shows that an empty value goes out.
TEST(BuildRequestTest, Mode2SendsTheApplicationKeyEvenWhenEmpty) {
  config::SignVerifyConfig config;
  // With kCipherHttps the URL is built from IpaAddressTLS over https, as the expectation below
  // shows.
  config.SignWay = config::SignMode::kCipherHttps;
  config.IpaAddressTLS = "signer.example:8443";
  // No application key is set, so the header that goes out has an empty value.
  const ServiceRequest request = BuildRequest(config, Operation::kSign, kDigestOfAbc, "");
  EXPECT_EQ(request.url, "https://signer.example:8443/cipher/v1/cipher/cdbPkcs7DetachSignEx");
  EXPECT_THAT(request.headers, ::testing::Contains(Header{"Appkey", ""}));
}

TEST(BuildRequestTest, OtherModesSpeakTheCipherProtocolWithoutAnAddress) {
  // Sign-mode numbers outside 1 to 3 still yield the cipher-style body, but no URL.
  for (const long long mode : {0LL, 4LL, -1LL}) {
    config::SignVerifyConfig config;
    config.SignWay = config::DecodeSignMode(mode);
    // All three address fields are set, so the empty URL shows that none of them is used.
    config.IpaAddress = config.IpaAddressTLS = config.Address = "signer.example";
    const ServiceRequest request = BuildRequest(config, Operation::kVerify, kDigestOfAbc, kSignature);
    EXPECT_EQ(request.url, "") << mode;
    EXPECT_EQ(request.body, R"({"b64Data":")" + D() + R"(","b64SignData":"c2lnbmF0dXJl"})") << mode;
    // Exactly two headers. An Appkey header, as in mode 2, would make three.
    EXPECT_EQ(request.headers.size(), 2u) << mode;
  }
}

}  // namespace
}  // namespace qm::service
