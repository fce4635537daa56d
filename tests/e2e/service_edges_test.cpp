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
