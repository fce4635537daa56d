/*
 * Builds the shared test environment: one process-wide pair of development services, plain and
 * TLS, started lazily with certificates from a temporary test CA. The per-test fixture resets both
 * and creates a fresh client trusting that CA. ConfigFor points a configuration at them, and
 * ParseAudit turns caught syslog datagrams into records.
 */
#include "service_env.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace qm::service::testing {

// The old value is captured before the change so the destructor can restore it, or unset the
// variable if it was unset.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}

std::unique_ptr<HttpClient> ClientTrusting(const std::string& ca_file) {
  // Both variables stay changed only while the client is constructed and are restored as the
  // function returns.
  ScopedEnv file("SSL_CERT_FILE", ca_file);
  ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
  return std::make_unique<HttpClient>();
}

namespace {

// Members are built in declaration order: the certificates need the folder, and the https service
// needs the certificates.
struct Shared {
  test::TempDir dir;
  test::TlsFiles tls = test::MakeTestCertificates(dir.path());
  test::DevService http;
  test::DevService https{test::DevServiceOptions{tls.cert_file, tls.key_file, kAppKey, "", true}};
};

Shared& Services() {
  // Started on first use and stopped when the test program ends.
  static Shared shared;
  return shared;
}

}  // namespace

test::DevService& HttpService() { return Services().http; }
test::DevService& HttpsService() { return Services().https; }
const test::TlsFiles& TestTls() { return Services().tls; }

config::SignVerifyConfig ConfigFor(long long mode, bool tls) {
  config::SignVerifyConfig config;
  config.SignWay = config::DecodeSignMode(mode);
  config.IpaAddress = HttpService().address();
  config.IpaAddressTLS = HttpsService().address();
  config.AppKey = kAppKey;
  config.Tls = tls;
  config.Address = tls ? HttpsService().address() : HttpService().address();
  config.CertAlias = "alias-1";
  config.TimeoutSec = 30;
  return config;
}

AuditRecord ParseAudit(const std::string& datagram) {
  // The JSON begins at the brace after the first "]: ", hence start + 3; a datagram without that
  // marker becomes a record of question marks holding the raw datagram.
  const std::size_t start = datagram.find("]: {");
  if (start == std::string::npos) return {"?", "?", datagram};
  const auto message = nlohmann::json::parse(datagram.substr(start + 3));
  return {message.at("File"), message.at("Result"), message.at("Reason")};
}

// Both services are reset so each test starts with empty records.
void ServiceTest::SetUp() {
  HttpService().Reset();
  HttpsService().Reset();
  client_ = ClientTrusting(TestTls().ca_file);
}

std::vector<AuditRecord> ServiceTest::Audits(std::size_t count, std::chrono::milliseconds wait) {
  std::vector<AuditRecord> records;
  for (const std::string& datagram : receiver_.Receive(count, wait)) records.push_back(ParseAudit(datagram));
  return records;
}

std::string ServiceTest::File(const std::string& name, const std::string& content) {
  const std::string path = dir_ / name;
  test::WriteFile(path, content);
  return path;
}

}  // namespace qm::service::testing
