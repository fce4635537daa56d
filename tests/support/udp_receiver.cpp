#include "support/udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qm::test {

UdpReceiver::UdpReceiver(int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("bind 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
  port_ = ntohs(addr.sin_port);
}

int UnusedUdpPort() { return UdpReceiver().port(); }

UdpReceiver::~UdpReceiver() { ::close(fd_); }

std::string UdpReceiver::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> UdpReceiver::Receive(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<std::string> datagrams;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buffer(65536, '\0');
  while (datagrams.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  return datagrams;
}

}  // namespace qm::test
