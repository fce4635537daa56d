/*
 * Gives tests loopback TCP endpoints on POSIX sockets: a bound port that is never listened on, so
 * it refuses connections, and a listener whose accepted connections are wrapped in TcpConnection.
 * BindStream creates and binds every socket here and reports the port the system chose.
 * WaitReadable bounds each wait by one deadline, so Read and Accept keep to their timeouts.
 * FillQueue leaves connections unaccepted in queued_, and EmptyQueue, which the destructor also
 * calls, closes both their ends.
 */
#include "support/tcp_peer.h"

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

// Returns poll's result: above 0 when fd is readable or hung up, 0 once the deadline has passed,
// and below 0 on an error other than EINTR, which is retried with the time still left. Rounding up
// matters: 0.3 ms left becomes a 1 ms wait rather than 0, which would return at once before the
// deadline.
int WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

// A stream socket bound to 127.0.0.1:`port` (0: one the system picks);
// `*bound` gets the port. `reuse_address` lets it bind a port whose last
// connections are still closing; a socket that must keep its port to itself
// goes without, since two unlistened sockets that both allow reuse may share
// a port.
int BindStream(int port, bool reuse_address, int* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  // getsockname reads back the port the system picked when port is 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close, which may overwrite it.
    const std::string error = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a short send loops
    // on the rest, and 0 or an error gives false.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// No address reuse, so no other socket can bind this port while the object lives.
RefusingTcpPort::RefusingTcpPort() { fd_ = BindStream(0, false, &port_); }

RefusingTcpPort::~RefusingTcpPort() { ::close(fd_); }

std::string ConnectionRefusedText() { return "Connection refused"; }

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string TcpConnection::Read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  // One deadline covers all reads; a single recv takes up to 64 KiB, so the result can pass count
  // by part of the last chunk.
  while (fd_ >= 0 && out.size() < count && WaitReadable(fd_, deadline) > 0) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed and a negative value a failure: both end the read with what has
    // arrived.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TcpListener::TcpListener(int port, int backlog) {
  // Reusable, so that a restarted listener gets the same port again.
  fd_ = BindStream(port, true, &port_);
  if (::listen(fd_, backlog) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("listen 127.0.0.1:" + std::to_string(port_) + ": " + error);
  }
}

TcpListener::~TcpListener() {
  EmptyQueue();
  ::close(fd_);
}

void TcpListener::FillQueue() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  const std::size_t before = queued_.size();
  // At most 8 attempts; the loop stops at the first connection that is refused or not established
  // within 200 ms.
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      break;
    }
    // A handshake the listener answers completes at once on loopback; one
    // left waiting means the queue is full.
    pollfd pfd{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (::poll(&pfd, 1, 200) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      ::close(fd);
      break;
    }
    queued_.push_back(fd);
  }
  // Throws only when this call added nothing; connections queued by earlier calls do not count.
  if (queued_.size() == before) throw std::runtime_error("the queue of pending connections took none");
}

void TcpListener::EmptyQueue() {
  if (queued_.empty()) return;
  for (const int fd : queued_) ::close(fd);
  queued_.clear();
  // The listener's ends stay queued until taken.
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    // A zero-timeout poll ends the loop as soon as no connection is left, so accept never blocks.
    if (::poll(&pfd, 1, 0) != 1) break;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
  }
}

TcpConnection TcpListener::Accept(std::chrono::milliseconds timeout) {
  if (WaitReadable(fd_, std::chrono::steady_clock::now() + timeout) <= 0) return TcpConnection(-1);
  // A failed accept4 gives -1, which makes the connection invalid.
  return TcpConnection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace qm::test
