// An interrupted signing batch keeps the signatures it already has.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/e2e_fixture.h"

namespace qm::e2e {
namespace {

class Interrupt : public E2E, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupt, SigningBatchMergesWhatItHasThenStops) {
  const int sig = GetParam();
  for (int i = 0; i < 8; ++i) File("tree/f" + std::to_string(i) + ".txt", std::to_string(i));
  service_.Next({{"delay_ms", 300}, {"count", 100}});

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    const int out = open((dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    const std::string program = test::ProgramPath();
    const std::string tree = Path("tree");
    execl(program.c_str(), program.c_str(), "signDir", "-p", tree.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the third request is under way: two files are signed by then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service_.Requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, sig);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 128 + sig);
  EXPECT_NE(test::ReadFile(dir_ / "err.txt").find("panic: 签名已中断"), std::string::npos)
      << test::ReadFile(dir_ / "err.txt");

  const auto records = Records(DataFile());
  EXPECT_GE(records.size(), 2u) << test::ReadFile(dir_ / "out.txt");
  EXPECT_LT(records.size(), 8u);
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i][1].substr(0, Path("tree/f").size()), Path("tree/f"));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "ctrl_c" : "sigterm"; });

}  // namespace
}  // namespace qm::e2e
