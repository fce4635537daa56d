// The UDP receiver of udp_receiver.h on Winsock, for the Windows build.
#include "support/udp_receiver.h"

#include "platform/win32_text.h"

#include <cstdint>
#include <stdexcept>

namespace qm::test {

using platform::win32::AsSocket;
using platform::win32::StartWinsock;

// Socket handles are kernel handles, whose values fit an int.
UdpReceiver::UdpReceiver(int port, Mode mode) {
  // Winsock has to be started before any socket call in this process.
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket: error " + std::to_string(WSAGetLastError()));
  fd_ = static_cast<int>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  int len = sizeof addr;
  // Unlike the POSIX version, there is a single bind even for a refusing receiver on port 0.
  // getsockname reads the chosen port back into port_.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = WSAGetLastError();
    ::closesocket(s);
    // The message names the port that was asked for, which is 0 when the system was to pick one.
    throw std::runtime_error("bind 127.0.0.1:" + std::to_string(port) + ": error " + std::to_string(error));
  }
  port_ = ntohs(addr.sin_port);
  if (mode == Mode::kRefusing) {
    // If the self-connect fails, the socket is closed here, since a throwing constructor runs no
    // destructor.
    try {
      Refuse();
    } catch (...) {
      ::closesocket(s);
      throw;
    }
  }
}

void UdpReceiver::Refuse() {
  // Associated with itself, the socket takes datagrams from no other
  // sender: to them the port is one where nothing listens.
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (::connect(AsSocket(fd_), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
    throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port_) + ": error " +
                             std::to_string(WSAGetLastError()));
  }
}

void UdpReceiver::Open() {
  // Winsock dissolves a datagram socket's association on a connect to the
  // all-zero address.
  sockaddr_in none{};
  // Only the family is set; the address and port stay zero from value-initialisation.
  none.sin_family = AF_INET;
  if (::connect(AsSocket(fd_), reinterpret_cast<sockaddr*>(&none), sizeof none) != 0) {
    throw std::runtime_error("open: error " + std::to_string(WSAGetLastError()));
  }
}

std::vector<std::string> RefusedDatagramTexts() {
  // The Winsock texts for both WSAECONNRESET and WSAECONNREFUSED are offered, so a test can accept
  // either.
  return {platform::win32::SystemText(WSAECONNRESET), platform::win32::SystemText(WSAECONNREFUSED)};
}

UdpReceiver::~UdpReceiver() { ::closesocket(AsSocket(fd_)); }

std::string UdpReceiver::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<UdpReceiver::Datagram> UdpReceiver::ReceiveFrom(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<Datagram> datagrams;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buffer(65536, '\0');
  while (datagrams.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    WSAPOLLFD pfd{AsSocket(fd_), POLLRDNORM, 0};
    // Each wait gets only the time left before the single deadline. A timeout or a WSAPoll error
    // ends the loop, with no retry on interruption as on POSIX.
    const int ready = WSAPoll(&pfd, 1, static_cast<INT>(left.count()));
    if (ready <= 0) break;
    sockaddr_in sender{};
    int size = sizeof sender;
    // The 65536-byte buffer holds any UDP payload, so a datagram is never cut short.
    const int n = ::recvfrom(AsSocket(fd_), buffer.data(), static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&sender), &size);
    if (n < 0) {
      // A datagram refused by an earlier send's peer shows up here; it is
      // no datagram of ours.
      if (WSAGetLastError() == WSAECONNRESET) continue;
      break;
    }
    datagrams.push_back({std::string(buffer.data(), static_cast<std::size_t>(n)), ntohs(sender.sin_port)});
  }
  return datagrams;
}

std::vector<std::string> UdpReceiver::Drain() {
  std::vector<std::string> datagrams;
  std::string buffer(65536, '\0');
  for (;;) {
    WSAPOLLFD pfd{AsSocket(fd_), POLLRDNORM, 0};
    // A zero timeout only checks for queued data, so Drain returns as soon as nothing is waiting.
    if (WSAPoll(&pfd, 1, 0) <= 0) break;
    const int n = ::recv(AsSocket(fd_), buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n < 0) {
      // As in ReceiveFrom, a reported refusal is skipped and reading goes on with the next queued
      // datagram.
      if (WSAGetLastError() == WSAECONNRESET) continue;
      break;
    }
    datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  return datagrams;
}

}  // namespace qm::test
