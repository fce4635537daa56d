// The TCP stream of the platform layer: whole writes, and every way a peer
// can be gone ending by the deadline.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/tcp_peer.h"

namespace qm::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kArrival(5000);  // upper bound only; loopback delivers at once
constexpr milliseconds kBudget(700);    // the deadline the tests give
// What the system may add to a deadline before the call returns.
constexpr milliseconds kSlack(1500);

// The error's text, or "" for success.
std::string Text(const Status& status) { return status ? status->text : ""; }

// A socket connected to a loopback peer that has accepted it.
class ConnectedTcpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socket.Connect("127.0.0.1", std::to_string(listener.port()), Clock::now() + kArrival), std::nullopt);
    peer = listener.Accept(kArrival);
    ASSERT_TRUE(peer.valid());
  }

  test::TcpListener listener;
  TcpSocket socket;
  test::TcpConnection peer{-1};
};

TEST_F(ConnectedTcpSocketTest, SendAllWritesEveryByteInOrder) {
  const std::string first = "5 hello";
  const std::string big(3 << 20, 'z');  // more than the socket buffers hold at once
  EXPECT_EQ(socket.SendAll(first, Clock::now() + kArrival), std::nullopt);
  // The peer reads while the big write waits for room.
  std::string got;
  std::thread reader([&] { got = peer.Read(first.size() + big.size(), std::chrono::seconds(20)); });
  EXPECT_EQ(socket.SendAll(big, Clock::now() + std::chrono::seconds(20)), std::nullopt);
  reader.join();
  EXPECT_EQ(got.size(), first.size() + big.size());
  EXPECT_TRUE(got == first + big);
  const std::string local = socket.LocalAddress();
  EXPECT_EQ(local.rfind("127.0.0.1:", 0), 0u) << local;
}

TEST(TcpSocketTest, RefusedConnectionAndClosedSocket) {
  TcpSocket socket;
  EXPECT_EQ(Text(socket.SendAll("x", Clock::now() + kBudget)), "not connected");
  EXPECT_EQ(socket.LocalAddress(), "");
  const test::RefusingTcpPort refusing;
  const std::string error = Text(socket.Connect("127.0.0.1", std::to_string(refusing.port()), Clock::now() + kBudget));
  EXPECT_EQ(error, "connect: " + test::ConnectionRefusedText());
  EXPECT_FALSE(socket.is_open());
  const std::string lookup = Text(socket.Connect("nosuchhost.invalid", "514", Clock::now() + kBudget));
  EXPECT_EQ(lookup.rfind("lookup nosuchhost.invalid: ", 0), 0u) << lookup;
}

// Addresses looked up before are tried in their order, the next after one
// that refuses, until one accepts; none at all is an error of its own.
TEST(TcpSocketTest, ConnectsToTheFirstAddressLookedUpBeforeThatAccepts) {
  test::TcpListener listener;
  const test::RefusingTcpPort refusing;
  const auto refused = Resolve("127.0.0.1", std::to_string(refusing.port()), SocketKind::kTcp);
  const auto listening = Resolve("127.0.0.1", std::to_string(listener.port()), SocketKind::kTcp);
  ASSERT_TRUE(refused && listening);
  std::vector<SocketAddress> addresses = *refused;
  addresses.insert(addresses.end(), listening->begin(), listening->end());
  TcpSocket socket;
  ASSERT_EQ(Text(socket.Connect(addresses, Clock::now() + kArrival)), "");
  EXPECT_TRUE(listener.Accept(kArrival).valid());
  EXPECT_EQ(Text(socket.Connect(*refused, Clock::now() + kArrival)), "connect: " + test::ConnectionRefusedText());
  EXPECT_FALSE(socket.is_open());
  EXPECT_EQ(Text(socket.Connect(std::vector<SocketAddress>{}, Clock::now() + kArrival)), "connect: no address");
}

// A server whose queue of pending connections is full lets the handshake
// hang, as an unreachable host does.
TEST(TcpSocketTest, ConnectEndsAtTheDeadlineWhenTheServerDoesNotAnswer) {
  test::TcpListener listener(0, 0);
  std::vector<TcpSocket> queued;  // connections that fill the queue, never accepted
  for (int i = 0; i < 8; ++i) {
    TcpSocket filler;
    if (filler.Connect("127.0.0.1", std::to_string(listener.port()), Clock::now() + milliseconds(200))) break;
    queued.push_back(std::move(filler));
  }
  ASSERT_FALSE(queued.empty()) << "the queue took no connection at all";
  TcpSocket socket;
  const auto start = Clock::now();
  const std::string error = Text(socket.Connect("127.0.0.1", std::to_string(listener.port()), start + kBudget));
  const auto took = Clock::now() - start;
  EXPECT_EQ(error, "connect: timed out");
  EXPECT_GE(took, kBudget - milliseconds(50));
  EXPECT_LT(took, kBudget + kSlack);
}

TEST_F(ConnectedTcpSocketTest, PeerThatClosedIsReportedBeforeWriting) {
  peer.Close();
  // The close reaches this end in a moment on loopback.
  std::string error;
  const auto until = Clock::now() + kArrival;
  do {
    std::this_thread::sleep_for(milliseconds(10));
    error = Text(socket.SendAll("3 abc", Clock::now() + kBudget));
  } while (error.empty() && Clock::now() < until);
  EXPECT_EQ(error, "connection closed by peer");
}

TEST_F(ConnectedTcpSocketTest, SendEndsAtTheDeadlineWhenThePeerDoesNotRead) {
  // The peer never reads.
  const std::string big(64 << 20, 'z');
  const auto start = Clock::now();
  EXPECT_EQ(Text(socket.SendAll(big, start + kBudget)), "send: timed out");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kBudget - milliseconds(50));
  EXPECT_LT(took, kBudget + kSlack);
}

}  // namespace
}  // namespace qm::platform
