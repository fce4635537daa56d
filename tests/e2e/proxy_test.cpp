// The proxy variables end to end: a run reaches the signing service through
// a real forward proxy on loopback, plain requests in absolute form and https
// through a CONNECT tunnel, and no_proxy lets it go around the proxy.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/devservice.h"
#include "support/forward_proxy.h"
#include "support/test_support.h"

namespace qm::e2e {
namespace {

struct ProxyCase {
  std::string name;
  int sign_way;                                    // 1: http, 2: https
  std::map<std::string, std::string> variables;    // "@proxy" stands for the proxy's URL
  std::string through;  // the request line the proxy sees ("@service": the service's address), or "": none
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class Proxies : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(Proxies, RouteTheRequestAsTheVariablesSay) {
  const ProxyCase& c = GetParam();
  test::TempDir dir;
  std::optional<test::TlsFiles> tls;
  test::DevServiceOptions options;
  if (c.sign_way == 2) {
    tls = test::MakeTestCertificates(dir.path());
    options.cert_file = tls->cert_file;
    options.key_file = tls->key_file;
  }
  test::DevService service(options);
  test::ForwardProxy proxy;
  const std::string file = test::ForProgram(dir / "a.txt");
  test::WriteFile(file, "a");
  test::WriteFile(dir / "configs/config.yaml",
                  "signWay: " + std::to_string(c.sign_way) + "\nipaAddress: " + service.address() +
                      "\nipaAddressTLS: " + service.address() + "\ntimeoutSec: 20\ndataFilePath: " + test::ForProgram(dir / "data.txt") +
                      "\nsyslogAddress: 127.0.0.1:9\n");

  test::RunOptions run;
  run.cwd = dir.path();
  run.env = test::NoProxies();
  for (const auto& [name, value] : c.variables) run.env[name] = value == "@proxy" ? proxy.url() : value;
  if (tls) run.env["SSL_CERT_FILE"] = test::ForProgram(tls->ca_file);
  const auto r = test::Run({test::ProgramPath(), "signOne", "-p", file}, run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), file + " 签名成功\n\n耗时D");

  std::vector<std::string> expected;
  if (!c.through.empty()) {
    std::string line = c.through;
    line.replace(line.find("@service"), 8, service.address());
    expected.push_back(line);
  }
  EXPECT_EQ(proxy.Requests(), expected);
  EXPECT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(Records(dir / "data.txt").size(), 1u);
}

const std::string kSignLine = "POST http://@service/cipher/v1/cipher/cdbPkcs7DetachSignEx HTTP/1.1";
const std::string kTunnelLine = "CONNECT @service HTTP/1.1";

INSTANTIATE_TEST_SUITE_P(
    Table, Proxies,
    ::testing::Values(ProxyCase{"HttpProxyCarriesPlainRequests", 1, {{"http_proxy", "@proxy"}}, kSignLine},
                      ProxyCase{"AllProxyCarriesPlainRequests", 1, {{"all_proxy", "@proxy"}}, kSignLine},
                      ProxyCase{"HttpsProxyTunnelsHttps", 2, {{"https_proxy", "@proxy"}}, kTunnelLine},
                      ProxyCase{"HttpProxyLeavesHttpsAlone", 2, {{"http_proxy", "@proxy"}}, ""},
                      // Upper case is not read for plain HTTP: a CGI program's
                      // environment gets it from a request header ("Proxy:").
                      ProxyCase{"UpperCaseHttpProxyIsIgnored", 1, {{"HTTP_PROXY", "@proxy"}}, ""},
                      ProxyCase{"NoProxyGoesAroundTheProxy", 1,
                                {{"http_proxy", "@proxy"}, {"no_proxy", "127.0.0.1"}}, ""},
                      ProxyCase{"NoProxyGoesAroundTheTunnel", 2,
                                {{"https_proxy", "@proxy"}, {"no_proxy", "localhost,127.0.0.1"}}, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::e2e
