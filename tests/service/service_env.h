#pragma once
// What the service tests share: development services over http and https
// (started once per test program), a client that trusts the test CA, and
// the audit datagrams read back as records.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "service/http_client.h"
#include "support/devservice.h"
#include "support/test_support.h"
#include "support/udp_receiver.h"

namespace qm::service::testing {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A client created while SSL_CERT_FILE names `ca_file` (and SSL_CERT_DIR is
// unset), so it trusts that CA besides the system's roots.
std::unique_ptr<HttpClient> ClientTrusting(const std::string& ca_file);

// The shared services: plain http, and https with a certificate for
// 127.0.0.1 from the test CA, the latter requiring the application key
// kAppKey of the cipher endpoints.
inline constexpr const char* kAppKey = "app-key-7";
test::DevService& HttpService();
test::DevService& HttpsService();
const test::TlsFiles& TestTls();

// A configuration for signing mode `mode` whose every address points at the
// shared service of the matching scheme (mode 3: https when `tls`).
config::SignVerifyConfig ConfigFor(long long mode, bool tls = false);

struct AuditRecord {
  std::string file, result, reason;
  bool operator==(const AuditRecord&) const = default;
};
inline void PrintTo(const AuditRecord& r, std::ostream* out) {
  *out << "{" << r.file << ", " << r.result << ", " << r.reason << "}";
}

// The audit message inside one syslog datagram.
AuditRecord ParseAudit(const std::string& datagram);

// The fixture of round-trip tests: a clean folder, a client trusting the test
// CA, a local receiver for audit datagrams, and services with empty records.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The audit records that arrived, waiting for at most `count` of them.
  std::vector<AuditRecord> Audits(std::size_t count = 1, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // A file of `content` in the test folder; returns its path.
  std::string File(const std::string& name, const std::string& content);

  test::TempDir dir_;
  std::unique_ptr<HttpClient> client_;
  test::UdpReceiver receiver_;
};

}  // namespace qm::service::testing
