// A signing batch whose console stops taking writes.
#include <gtest/gtest.h>

#include "command/commands.h"
#include "service_env.h"
#include "support/test_support.h"

namespace qm::command {
namespace {

using service::testing::ConfigFor;
using service::testing::HttpService;

// Standard output that can no longer be written: a full disk, a closed pipe.
class BrokenConsole final : public report::Console {
 public:
  bool Write(std::string_view) override { return false; }
  void WriteRed(std::string_view) override {}
};

class BatchTest : public service::testing::ServiceTest {};

// The first file is signed (and audited as such) before the bar fails to
// draw; its signature must still reach the data file.
TEST_F(BatchTest, BarThatCannotBeDrawnStillRecordsTheSignaturesMade) {
  const std::string first = File("a.txt", "abc");
  File("b.txt", "def");
  config::SignVerifyConfig config = ConfigFor(1);
  config.DataFilePath = dir_ / "data.txt";
  BrokenConsole console;
  command::Run run(config, [this]() -> service::HttpClient& { return *client_; }, console);

  const Status result = DirCommand(run, service::Operation::kSign, dir_.path(), "a\\.txt$|b\\.txt$");

  ASSERT_TRUE(result.has_value());
  const std::string data = test::ReadFile(config.DataFilePath);
  EXPECT_NE(data.find("\t" + first + "\t"), std::string::npos) << data;
  EXPECT_EQ(HttpService().Requests().size(), 1u) << "the batch ends at the failed bar";
}

}  // namespace
}  // namespace qm::command
