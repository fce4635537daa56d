// A batch whose audit collector goes away: the batch pays for it once, and
// says at its end how many audit messages were lost.
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/tcp_peer.h"

namespace qm::e2e {
namespace {

using std::chrono::milliseconds;

// How many times `part` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The collector takes the run's connection and its first message, then
// stops answering: the connection closes and new ones are left unanswered
// (its queue of pending connections is full), as when its host goes away.
TEST_F(E2E, GoneTcpCollectorCostsOneBudgetAndTheLostMessagesAreCountedAtTheEnd) {
  constexpr int kFiles = 5;
  for (int i = 0; i < kFiles; ++i) File("tree/f" + std::to_string(i) + ".txt", std::to_string(i));
  test::TcpListener collector(0, 0);
  with_syslog_ = false;
  WriteConfig(1, "syslogAddress: \"" + collector.address() + "\"\nsyslogTransport: tcp\n");
  // Time for the collector to go between the first message and the second.
  service_.Settings({{"delay_ms", 300}});

  const auto start = std::chrono::steady_clock::now();
  const int pid = Start({"signDir", "-p", Path("tree")});
  {
    test::TcpConnection first = collector.Accept(milliseconds(10000));
    ASSERT_TRUE(first.valid());
    const std::string message = first.Read(1, milliseconds(10000));
    ASSERT_NE(message.find("签名成功"), std::string::npos) << message;
    collector.FillQueue();
  }
  const int wstatus = Wait(pid);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string out = test::ReadFile(Path("run.out"));
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << out;
  EXPECT_EQ(Records(DataFile()).size(), static_cast<std::size_t>(kFiles));
  // One failure told, at the second message; the three after it are not
  // tried, so the run waits on the collector once.
  EXPECT_EQ(Count(out, "level=error msg=\"syslog发送失败write tcp: connect: timed out\"\n"), 1u) << out;
  EXPECT_EQ(Count(out, "syslog发送失败"), 2u) << out;
  const std::string end = "level=error msg=\"syslog发送失败,共" + std::to_string(kFiles - 1) + "条审计消息未送达\"\n";
  EXPECT_EQ(Count(out, end), 1u) << out;
  EXPECT_EQ(out.substr(out.size() - end.size()), end) << "the count ends the run's output";
  // kFiles replies of 300 ms and one budget of 2 s; every message waiting
  // its own budget would take 8 s more.
  EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
}  // namespace qm::e2e
