// The UDP primitives of the platform layer that the audit writer rests on.
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/udp_receiver.h"

namespace qm::platform {
namespace {

using std::chrono::milliseconds;

// The two sends must arrive as two separate datagrams in send order. The second payload is four
// bytes with a NUL at index 1, so a send that stopped at the first NUL would deliver only "a" and
// fail the comparison.
TEST(UdpSocketTest, SendsOneDatagramPerCallWithExactBytes) {
  test::UdpReceiver receiver;
  UdpSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", std::to_string(receiver.port())), std::nullopt);
  const std::string binary("a\0b\n", 4);
  EXPECT_EQ(socket.Send("first"), std::nullopt);
  EXPECT_EQ(socket.Send(binary), std::nullopt);
  EXPECT_EQ(receiver.Receive(2, milliseconds(5000)), (std::vector<std::string>{"first", binary}));
}

TEST(UdpSocketTest, LocalAddressIsIpColonPort) {
  test::UdpReceiver receiver;
  UdpSocket socket;
  // Before Connect the socket has no local address, and the text is empty.
  EXPECT_EQ(socket.LocalAddress(), "");
  ASSERT_EQ(socket.Connect("127.0.0.1", std::to_string(receiver.port())), std::nullopt);
  const std::string local = socket.LocalAddress();
  ASSERT_EQ(local.rfind("127.0.0.1:", 0), 0u) << local;
  EXPECT_GT(std::stoi(local.substr(10)), 0) << local;
}

TEST(UdpSocketTest, ClosedSocketRefusesToSend) {
  test::UdpReceiver receiver;
  UdpSocket socket;
  // value_or(Error{}) turns an unexpected success into an Error with empty text, so it fails the
  // comparison instead of reading an empty optional.
  EXPECT_EQ(socket.Send("x").value_or(Error{}).text, "not connected");
  ASSERT_EQ(socket.Connect("127.0.0.1", std::to_string(receiver.port())), std::nullopt);
  socket.Close();
  EXPECT_FALSE(socket.is_open());
  // After Close, Send refuses with the same text as before any Connect, and no datagram reaches
  // the receiver within 100 ms.
  EXPECT_EQ(socket.Send("x").value_or(Error{}).text, "not connected");
  EXPECT_TRUE(receiver.Receive(1, milliseconds(100)).empty());
}

TEST(UdpSocketTest, UnresolvableHostFailsWithTheResolversText) {
  UdpSocket socket;
  // A name under .invalid cannot resolve. The text starts with "lookup", the host and ": ", and
  // the resolver's own message follows.
  const std::string error = socket.Connect("nosuchhost.invalid", "514").value_or(Error{}).text;
  EXPECT_EQ(error.rfind("lookup nosuchhost.invalid: ", 0), 0u) << error;
  // A failed Connect leaves the socket closed.
  EXPECT_FALSE(socket.is_open());
}

// The audit writer's retry exists for this: once the peer's system has
// refused a datagram, the next send on the same socket fails.
TEST(UdpSocketTest, RefusedDatagramMakesALaterSendFail) {
  const auto refusing = test::UdpReceiver::Refusing();
  UdpSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", std::to_string(refusing.port())), std::nullopt);
  std::string error;
  // The refusal only shows on a send after an earlier datagram was rejected, so the test sends up
  // to 100 times, 10 ms apart. A success yields empty text and keeps the loop going, and the first
  // failure stops it.
  for (int i = 0; i < 100 && error.empty(); ++i) {
    error = socket.Send("x").value_or(Error{}).text;
    if (error.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  // The failure text must be one of the texts listed by RefusedDatagramTexts.
  EXPECT_THAT(test::RefusedDatagramTexts(), ::testing::Contains(error));
}

}  // namespace
}  // namespace qm::platform
