// The default console on a real standard output that is a pipe, not a
// terminal: the text arrives complete, in order, with no colour codes.
#include <gtest/gtest.h>

#include <string>

#include "fakes.h"
#include "support/test_support.h"

namespace {

TEST(StdoutConsoleTest, BatchOutputOnAPipeIsPlainText) {
  const qm::test::RunResult result = qm::test::Run({QM_REPORT_PROBE_PATH});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string first = "\r验签   0% |" + std::string(40, ' ') + "| (0/1) [0s:0s]";
  const std::string expected = "\r\r" + first + "\r" + std::string(66, ' ') + "\r" + "\r验签 100% |" +
                               qm::report::test::Filled(40) + "| (1/1)" + "\n耗时1.5s" + "\n成功0个,失败1个\n" +
                               "以下为验签失败文件及失败原因\n" + "a.txt\t失败原因：签名值不存在\n\n" + "\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
}

}  // namespace
