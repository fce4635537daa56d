// An interrupted signing batch keeps the signatures it already has, and says
// how many.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

struct InterruptCase {
  const char* name;
  const char* command;  // signDir or signList
  int sig;
  // With reportFile and failureExitStatus set: the interrupt keeps its
  // status, and the batch, which printed no report, writes no line.
  bool report = false;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class Interrupt : public E2E, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(Interrupt, SigningBatchMergesWhatItHasThenStops) {
  const InterruptCase& c = GetParam();
  std::string list;
  for (int i = 0; i < 8; ++i) list += File("tree/f" + std::to_string(i) + ".txt", std::to_string(i)) + "\n";
  File("list.txt", list);
  if (c.report) WriteConfig(1, "reportFile: \"" + Path("runs.ndjson") + "\"\nfailureExitStatus: 4\n");
  service_.Next({{"delay_ms", 150}, {"count", 100}});

  const int pid = std::string(c.command) == "signDir" ? Start({"signDir", "-p", Path("tree")})
                                                      : Start({"signList", "--path", Path("list.txt")});
  // Wait until the third request is under way: two files are signed by then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service_.Requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto records = InterruptAndReadRecords(pid, c.sig);
  EXPECT_GE(records.size(), 2u) << test::ReadFile(Path("run.out"));
  EXPECT_LT(records.size(), 8u);
  for (const auto& record : records) EXPECT_EQ(record.at(1).substr(0, Path("tree/f").size()), Path("tree/f"));
  EXPECT_FALSE(std::filesystem::exists(test::Local(Path("runs.ndjson"))));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(InterruptCase{"sign_dir_ctrl_c", "signDir", SIGINT},
                                           InterruptCase{"sign_dir_sigterm", "signDir", SIGTERM},
                                           InterruptCase{"sign_list_ctrl_c", "signList", SIGINT},
                                           InterruptCase{"sign_list_sigterm", "signList", SIGTERM},
                                           InterruptCase{"sign_dir_ctrl_c_with_report", "signDir", SIGINT, true},
                                           InterruptCase{"sign_list_sigterm_with_report", "signList", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::e2e
