// A signing service whose certificate does not pass the checks is never
// talked to: the handshake fails, and the file fails with the client's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "support/devservice.h"
#include "support/test_support.h"
#include "support/udp_receiver.h"

namespace qm::e2e {
namespace {

struct TlsRefusal {
  std::string name;
  std::string alt_names;  // the names the service's certificate is for
  bool trusted;           // whether the run trusts the certificate's CA
};

void PrintTo(const TlsRefusal& c, std::ostream* out) { *out << c.name; }

class TlsRefusals : public ::testing::TestWithParam<TlsRefusal> {};

TEST_P(TlsRefusals, FailTheFileWithoutARequest) {
  const TlsRefusal& c = GetParam();
  test::TempDir dir;
  // Certificates are made in the test folder for the case's alt_names, and the service serves
  // them; the CA file matters only to a case that trusts it.
  const auto tls = test::MakeTestCertificates(dir.path(), c.alt_names);
  test::DevServiceOptions options;
  options.cert_file = tls.cert_file;
  options.key_file = tls.key_file;
  test::DevService service(options);
  test::UdpReceiver syslog;
  const std::string file = test::ForProgram(dir / "tree/a.txt");
  test::WriteFile(file, "a");
  test::WriteFile(dir / "configs/config.yaml", "signWay: 2\nipaAddressTLS: " + service.address() +
                                                   "\ntimeoutSec: 20\ndataFilePath: " + test::ForProgram(dir / "data.txt") +
                                                   "\nsyslogAddress: " + syslog.address() + "\n");
  test::RunOptions run;
  run.cwd = dir.path();
  run.env = test::NoProxies();
  // Only a trusted case points the run at the test CA, so each case fails the handshake on one
  // thing: an unknown issuer, or a certificate for quillmark.invalid rather than the service's
  // address.
  run.env["SSL_CERT_FILE"] = c.trusted ? std::optional(test::ForProgram(tls.ca_file)) : std::nullopt;
  run.env["SSL_CERT_DIR"] = std::nullopt;
  const auto r = test::Run({test::ProgramPath(), "signDir", "-p", test::ForProgram(dir / "tree")}, run);

  // A file that fails does not fail the run: the run ends with status 0, and the failure shows in
  // its report.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Only this prefix is fixed. The text after the colon can vary, so the screen is searched for it
  // and the audit reason is checked to start with it.
  const std::string reason = "SSL peer certificate or SSH remote key was not OK: ";
  EXPECT_NE(Screen(r.out).find("\n成功0个,失败1个\n以下为签名失败文件及失败原因\n" + file + "\t失败原因：" + reason),
            std::string::npos)
      << r.out;
  const auto audit = syslog.Receive(1, std::chrono::seconds(5));
  ASSERT_EQ(audit.size(), 1u);
  // The JSON starts after ": " in the syslog line: for "x: {…}", find gives the index of ':', and
  // + 2 lands on '{'.
  const auto message = nlohmann::json::parse(audit[0].substr(audit[0].find(": {") + 2));
  EXPECT_EQ(message.at("File"), file);
  EXPECT_EQ(message.at("Result"), "签名失败");
  EXPECT_EQ(message.at("Reason").get<std::string>().rfind(reason, 0), 0u) << message;
  // With the handshake refused, no request reaches the service and nothing is signed, so no data
  // file is created.
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "data.txt"));
}

INSTANTIATE_TEST_SUITE_P(Table, TlsRefusals,
                         ::testing::Values(TlsRefusal{"UntrustedCertificate", "IP:127.0.0.1,DNS:localhost", false},
                                           TlsRefusal{"CertificateForAnotherName", "DNS:quillmark.invalid", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::e2e
