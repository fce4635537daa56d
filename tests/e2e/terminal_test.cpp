// On a terminal the batch report shows each failure line in red, and nothing
// else: the colour is switched on right before a failure line and off right
// after the empty line that follows it.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

const std::string kRed = "\033[31m";
const std::string kReset = "\033[0m";

class Terminal : public E2E {};

TEST_F(Terminal, FailureLinesAndOnlyThemAreRed) {
  File("tree/a.txt", "a");
  File("tree/b.txt", "b");
  File("tree/c.txt", "c");
  service_.Next({{"delay_ms", 0}});  // a is signed
  service_.Next({{"status", 200}, {"body", R"({"resultCode":50000,"message":"busy"})"}, {"count", 2}});
  const auto r = Quill({"signDir", "-p", Path("tree")}, {}, /*terminal=*/true);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string header = "\n成功1个,失败2个\n以下为签名失败文件及失败原因\n";
  const std::size_t at = r.out.find(header);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(0, at).find('\033'), std::string::npos) << "colour before the failure lines:\n" << r.out;
  const auto red = [](const std::string& path) {
    return kRed + path + "\t失败原因：获取签名数据失败，resultcode=50000,messsage=busy\n\n" + kReset;
  };
  const std::string tail = r.out.substr(at + header.size());
  const std::string b = Path("tree/b.txt"), c = Path("tree/c.txt");
  EXPECT_TRUE(tail == red(b) + red(c) + "\n" || tail == red(c) + red(b) + "\n") << tail;
}

}  // namespace
}  // namespace qm::e2e
