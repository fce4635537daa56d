// The `progress` key end to end: which runs draw the bar, and that nothing
// but the bar changes.
#include <regex>
#include <string>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

// The output without the bar's drawings (each begins with a carriage return
// and runs to the next line feed) and with the elapsed time as D.
std::string WithoutBar(const std::string& out) {
  static const std::regex bar("\r[^\n]*");
  static const std::regex elapsed("耗时[^\n]*");
  return std::regex_replace(std::regex_replace(out, bar, ""), elapsed, "耗时D");
}

bool DrawsBar(const std::string& out) {
  return out.find("\r签名") != std::string::npos && out.find(FullBar() + " (2/2)") != std::string::npos;
}

struct ProgressCase {
  const char* name;
  const char* key;  // "" : absent
  bool terminal;
  bool bar;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class Progress : public E2E, public ::testing::WithParamInterface<ProgressCase> {
 protected:
  // A batch of two files signed and one that fails, so that the report
  // lists a failure as well.
  test::RunResult SignBatch(const std::string& key, bool terminal) {
    File("tree/a.txt", "a");
    File("tree/b.txt", "b");
    const auto list = File("list.txt", Path("tree/a.txt") + "\n" + Path("tree/b.txt") + "\n");
    WriteConfig(1, key.empty() ? "" : "progress: " + key + "\n");
    return Quill({"signList", "--path", list}, {}, terminal);
  }
};

TEST_P(Progress, BarOnlyWhereAsked) {
  const ProgressCase& c = GetParam();
  const test::RunResult always = SignBatch("always", c.terminal);
  ASSERT_EQ(always.status, 0) << always.out << always.err;
  ASSERT_TRUE(DrawsBar(always.out)) << always.out;

  const test::RunResult r = SignBatch(c.key, c.terminal);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(DrawsBar(r.out), c.bar) << r.out;
  if (!c.bar) {
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  }
  // Everything else as with the bar: counts, elapsed time, report.
  EXPECT_EQ(WithoutBar(r.out), WithoutBar(always.out));
  EXPECT_EQ(r.err, always.err);
}

// Standard output to a pipe: the Windows program runs these too.
INSTANTIATE_TEST_SUITE_P(Piped, Progress,
                         ::testing::Values(ProgressCase{"auto_draws_nothing", "auto", false, false},
                                           ProgressCase{"never_draws_nothing", "never", false, false}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

// On a pseudo-terminal, as a person at a console sees it.
INSTANTIATE_TEST_SUITE_P(OnTerminal, Progress,
                         ::testing::Values(ProgressCase{"auto_draws", "auto", true, true},
                                           ProgressCase{"never_draws_nothing", "never", true, false}),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

// Without the key the bytes are those of today's program, bar included.
TEST_F(Progress, AbsentKeyKeepsEveryByte) {
  const test::RunResult absent = SignBatch("", false);
  const test::RunResult always = SignBatch("always", false);
  ASSERT_EQ(absent.status, 0);
  static const std::regex times("\\[[^\\]]*\\]|耗时[^\n]*");
  EXPECT_EQ(std::regex_replace(absent.out, times, "T"), std::regex_replace(always.out, times, "T"));
}

}  // namespace
}  // namespace qm::e2e
