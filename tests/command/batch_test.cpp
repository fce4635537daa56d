// A signing batch whose console stops taking writes.
#include <gtest/gtest.h>

#include <algorithm>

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

// The same with two round trips in flight: the file whose completion found
// the bar broken is recorded, and nothing more is started.
TEST_F(BatchTest, BarThatCannotBeDrawnInAParallelBatchStillRecordsTheSignatureMade) {
  const std::string a = File("a.txt", "abc");
  const std::string b = File("b.txt", "def");
  File("c.txt", "ghi");
  File("d.txt", "jkl");
  config::SignVerifyConfig config = ConfigFor(1);
  config.DataFilePath = dir_ / "data.txt";
  config.Concurrency = 2;
  BrokenConsole console;
  command::Run run(config, [this]() -> service::HttpClient& { return *client_; }, console);

  const Status result = DirCommand(run, service::Operation::kSign, dir_.path(), "[a-d]\\.txt$");

  ASSERT_TRUE(result.has_value());
  const std::string data = test::ReadFile(config.DataFilePath);
  const bool has_a = data.find("\t" + a + "\t") != std::string::npos;
  const bool has_b = data.find("\t" + b + "\t") != std::string::npos;
  EXPECT_TRUE(has_a != has_b) << "one of the first two files, and only it, is recorded:\n" << data;
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 1) << data;
  EXPECT_LE(HttpService().Requests().size(), 2u) << "the batch ends at the failed bar";
}

}  // namespace
}  // namespace qm::command
