// What the one-file commands and batches do when the service throttles them,
// sends them elsewhere, answers with a huge page, or has no address at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "support/devservice.h"
#include "support/forward_proxy.h"
#include "support/test_support.h"
#include "support/udp_receiver.h"

namespace qm::e2e {
namespace {

const std::string kSignPath = "/cipher/v1/cipher/cdbPkcs7DetachSignEx";

class ServiceEdges : public E2E {};

// ---- retries for one file --------------------------------------------------------

struct OneFileRetry {
  std::string name;
  std::string command;  // signOne or verifyOne
};

void PrintTo(const OneFileRetry& c, std::ostream* out) { *out << c.name; }

class OneFileRetries : public ServiceEdges, public ::testing::WithParamInterface<OneFileRetry> {};

TEST_P(OneFileRetries, AThrottledReplyIsResentAsInABatch) {
  const OneFileRetry& c = GetParam();
  const std::string file = File("a.txt", "alpha");
  WriteConfig(1, "retries: 2\n");
  if (c.command == "verifyOne") {
    ASSERT_EQ(Quill({"signOne", "-p", file}).status, 0);
  }
  service_.Reset();
  service_.Next({{"status", 429}, {"body", R"({"message":"busy"})"}, {"retry_after", "0"}});
  const auto r = Quill({c.command, "-p", file});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string done = c.command == "signOne" ? " 签名成功" : " 验签成功";
  EXPECT_EQ(Screen(r.out),
            "time=T level=warning msg=\"" + file + " 服务繁忙(HTTP 429)，0.000s后第1次重发\"\n" + file + done + "\n\n耗时D");
  EXPECT_EQ(service_.Requests().size(), 2u);
  EXPECT_EQ(Records(DataFile()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Commands, OneFileRetries,
                         ::testing::Values(OneFileRetry{"SignOne", "signOne"}, OneFileRetry{"VerifyOne", "verifyOne"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ServiceEdges, OneFileGivesUpAfterTheConfiguredResends) {
  const std::string file = File("a.txt", "alpha");
  WriteConfig(1, "retries: 1\n");
  service_.Next({{"status", 503}, {"body", R"({"message":"down"})"}, {"retry_after", "0"}, {"count", 2}});
  const auto r = Quill({"signOne", "-p", file});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), "time=T level=warning msg=\"" + file + " 服务繁忙(HTTP 503)，0.000s后第1次重发\"\n" +
                               "time=T level=fatal msg=\"获取签名数据失败，resultcode=0,messsage=down\"\n");
  EXPECT_EQ(service_.Requests().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
}

// ---- redirects in mode 2 -----------------------------------------------------------

struct RedirectRun {
  std::string name;
  bool plain_target;  // the other host speaks plain http; otherwise https
  std::string refusal;
};

void PrintTo(const RedirectRun& c, std::ostream* out) { *out << c.name; }

class KeyedRedirects : public ServiceEdges, public ::testing::WithParamInterface<RedirectRun> {};

TEST_P(KeyedRedirects, NeverTakeTheKeyToAnotherHost) {
  const RedirectRun& c = GetParam();
  const test::TlsFiles tls = test::MakeTestCertificates(dir_.path());
  test::DevService keyed({tls.cert_file, tls.key_file, std::string("k-1"), "", true});
  test::DevService other(c.plain_target ? test::DevServiceOptions{}
                                        : test::DevServiceOptions{tls.cert_file, tls.key_file, std::nullopt, "", true});
  const std::string other_origin = std::string(c.plain_target ? "http" : "https") + "://" + other.address();
  keyed.Next({{"redirect_to", other_origin + kSignPath}});
  other.Next({{"body", R"({"resultCode":20000,"data":"T1RIRVI="})"}});
  const std::string file = File("tree/a.txt", "a");
  test::WriteFile(dir_ / "configs/config.yaml", "signWay: 2\nipaAddressTLS: " + keyed.address() +
                                                    "\nappKey: k-1\ntimeoutSec: 20\ndataFilePath: " + DataFile() +
                                                    "\nsyslogAddress: " + syslog_.address() + "\n");
  const auto r = Quill({"signDir", "-p", Path("tree")}, {{"SSL_CERT_FILE", tls.ca_file}, {"SSL_CERT_DIR", std::nullopt}});

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string reason = "拒绝重定向到" + other_origin + c.refusal;
  EXPECT_NE(Screen(r.out).find("成功0个,失败1个\n以下为签名失败文件及失败原因\n" + file + "\t失败原因：" + reason + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(keyed.Requests().size(), 1u);
  EXPECT_TRUE(other.Requests().empty()) << other.Requests().dump();
  EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
  const auto audit = Audit(1);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(audit[0]).at("Reason"), reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyedRedirects,
    ::testing::Values(RedirectRun{"ToPlainHttp", true, "：HTTPS请求不转向未加密的地址"},
                      RedirectRun{"ToAnotherHttpsHost", false, "：应用密钥只发往所配置的服务地址"}),
    [](const auto& info) { return info.param.name; });

// ---- an empty address ------------------------------------------------------------------

class EmptyAddress : public ServiceEdges, public ::testing::WithParamInterface<bool> {};

TEST_P(EmptyAddress, FailsBeforeAnyNameIsLookedUp) {
  const bool proxied = GetParam();
  test::ForwardProxy proxy;
  const std::string file = File("a.txt", "a");
  test::WriteFile(dir_ / "configs/config.yaml", "signWay: 1\nipaAddress: \"\"\ntimeoutSec: 20\ndataFilePath: " +
                                                    DataFile() + "\nsyslogAddress: " + syslog_.address() + "\n");
  std::map<std::string, std::optional<std::string>> env;
  if (proxied) env["http_proxy"] = proxy.url();
  const auto r = Quill({"signOne", "-p", file}, env);
  const std::string reason = "URL using bad/illegal format or missing URL: No host part in the URL";
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(Screen(r.out), "time=T level=fatal msg=\"" + reason + "\"\n");
  EXPECT_TRUE(proxy.Requests().empty()) << proxy.Requests().front();
  EXPECT_FALSE(std::filesystem::exists(test::Local(DataFile())));
  const auto audit = Audit(1);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(audit[0]).at("Reason"), reason);
}

INSTANTIATE_TEST_SUITE_P(Routes, EmptyAddress, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughAProxy" : "Direct"; });

// ---- huge failure pages -----------------------------------------------------------------

TEST_F(ServiceEdges, AHugeErrorPageIsCutInEveryPlaceItsReasonGoes) {
  WriteConfig(1, "reportFile: \"" + Path("runs.ndjson") + "\"\n");
  const std::string big = File("tree/a.txt", "a");
  const std::string small = File("tree/b.txt", "b");
  const std::string page = "<html>" + std::string(std::size_t{4} << 20, 'x') + "</html>";
  const std::string cut = page.substr(0, 4096) + "…（全文共" + std::to_string(page.size()) + "字节）";
  const std::string short_page = "<html>bad gateway</html>";
  service_.Next({{"body", page}});
  service_.Next({{"body", short_page}});
  const auto r = Quill({"signDir", "-p", Path("tree")});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string screen = Screen(r.out);
  EXPECT_LT(r.out.size(), std::size_t{16384});
  EXPECT_NE(screen.find(big + "\t失败原因：" + cut + "\n"), std::string::npos) << screen.substr(0, 300);
  EXPECT_NE(screen.find(small + "\t失败原因：" + short_page + "\n"), std::string::npos) << screen.substr(0, 300);

  std::istringstream lines(test::ReadFile(Path("runs.ndjson")));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  const nlohmann::json report = nlohmann::json::parse(line);
  ASSERT_EQ(report.at("failures").size(), 2u) << line.substr(0, 300);
  for (const auto& failure : report.at("failures")) {
    EXPECT_EQ(failure.at("reason"), failure.at("path") == big ? cut : short_page);
  }

  const auto audit = Audit(2);
  ASSERT_EQ(audit.size(), 2u) << "an audit message was lost";
  for (const std::string& text : audit) {
    const nlohmann::json message = nlohmann::json::parse(text);
    EXPECT_EQ(message.at("Reason"), message.at("File") == big ? cut : short_page);
  }
}

}  // namespace
}  // namespace qm::e2e
