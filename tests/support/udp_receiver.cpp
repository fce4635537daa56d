/*
 * Implements the loopback UDP receiver on POSIX sockets. Every socket comes from Bind. The
 * constructor either binds once or, for a refusing receiver on a system-picked port, binds that
 * picked port a second time by number with SO_REUSEADDR. A refusing receiver is connected to its
 * own address; Open disconnects it with an AF_UNSPEC connect, and Refuse can connect it again, so
 * the calls go construct, then Open, then Refuse as a test needs. ReceiveFrom waits on poll up to
 * one overall deadline, while Drain takes only what is already queued.
 */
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

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// A UDP socket bound to 127.0.0.1:`*port` (0: a port the system picks,
// written back to `*port`).
int Bind(int* port, bool shared) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  sockaddr_in addr = Loopback(*port);
  socklen_t len = sizeof addr;
  // SO_REUSEADDR is set only on shared sockets, so two of them can hold the same port at once.
  // getsockname then reads back the port actually bound: a request for 0 comes back as the port
  // the system chose.
  if ((shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    // The message names the port as requested, which is 0 when the system was to pick one.
    throw std::runtime_error("bind 127.0.0.1:" + std::to_string(*port) + ": " + error);
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

UdpReceiver::UdpReceiver(int port, Mode mode) {
  port_ = port;
  if (mode == Mode::kReceiving || port != 0) {
    fd_ = Bind(&port_, false);
  } else {
    // A socket that the system gave its port loses it again when its
    // association is dissolved (Open), so the picked port is bound once
    // more by number, which it then keeps.
    const int picked = Bind(&port_, true);
    // The first socket is closed only after the second has bound, so the port is never free in
    // between. On failure it is closed here so that it does not leak.
    try {
      fd_ = Bind(&port_, true);
    } catch (...) {
      ::close(picked);
      throw;
    }
    ::close(picked);
  }
  if (mode == Mode::kRefusing) {
    // A throwing constructor runs no destructor, so the socket is closed here before the error
    // propagates.
    try {
      Refuse();
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
}

void UdpReceiver::Refuse() {
  // Associated with itself, the socket takes datagrams from no other
  // sender: to them the port is one where nothing listens.
  const sockaddr_in self = Loopback(port_);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    throw std::runtime_error("connect 127.0.0.1:" + std::to_string(port_) + ": " + std::strerror(errno));
  }
}

void UdpReceiver::Open() {
  sockaddr none{};
  none.sa_family = AF_UNSPEC;
  if (::connect(fd_, &none, sizeof none) != 0) throw std::runtime_error(std::string("open: ") + std::strerror(errno));
}

std::vector<std::string> RefusedDatagramTexts() { return {"Connection refused"}; }

UdpReceiver::~UdpReceiver() { ::close(fd_); }

std::string UdpReceiver::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<UdpReceiver::Datagram> UdpReceiver::ReceiveFrom(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<Datagram> datagrams;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buffer(65536, '\0');
  while (datagrams.size() < count) {
    // The time left is recomputed from the one deadline on each pass, so interrupted or repeated
    // waits never stretch the total. Under 1 ms truncates to 0 and ends the loop; a count of 0 or
    // a zero timeout returns an empty vector.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    if (n < 0) {
      // An interrupted call or a spurious readiness report is retried. Any other receive error
      // ends the wait with what was collected so far.
      if (errno == EINTR || errno == EAGAIN) continue;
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
    pollfd pfd{fd_, POLLIN, 0};
    // A zero timeout makes poll only report what is queued, so an empty queue returns at once.
    const int ready = ::poll(&pfd, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    datagrams.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  return datagrams;
}

}  // namespace qm::test
