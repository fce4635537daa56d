// POSIX implementation of the platform layer's TCP stream with deadlines.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace qm::platform {

namespace {

// Waits until `fd` is ready for `events` or `deadline` passes. Returns 1
// when ready, 0 at the deadline, -1 with errno on failure.
int WaitFor(int fd, short events, TcpSocket::Deadline deadline) {
  for (;;) {
    // The time left is rounded up to whole milliseconds, so 0.3 ms left still waits 1 ms rather
    // than polling with zero. It is recomputed after each EINTR, so signals do not stretch the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd pfd{fd, events, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

// Connects the non-blocking `fd` to `address` before `deadline`; "" or the
// reason.
std::string ConnectBy(int fd, const SocketAddress& address, TcpSocket::Deadline deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                static_cast<socklen_t>(address.bytes.size())) == 0) {
    return "";
  }
  // On a non-blocking socket connect usually fails with EINPROGRESS, and EINTR also leaves the
  // attempt running. Once poll reports the socket writable, SO_ERROR tells whether it connected.
  if (errno != EINPROGRESS && errno != EINTR) return std::strerror(errno);
  const int ready = WaitFor(fd, POLLOUT, deadline);
  if (ready == 0) return "timed out";
  if (ready < 0) return std::strerror(errno);
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return std::strerror(errno);
  return error == 0 ? "" : std::strerror(error);
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Each address gets its own non-blocking socket, tried in order against one shared deadline, so a
// slow first address leaves less time for the rest. The socket stays non-blocking after
// connecting, which lets SendAll wait with poll.
Status TcpSocket::Connect(const std::vector<SocketAddress>& addresses, Deadline deadline) {
  Close();
  std::string error = "connect: no address";
  for (const SocketAddress& address : addresses) {
    const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    const std::string reason = ConnectBy(fd, address, deadline);
    if (reason.empty()) {
      handle_ = fd;
      error.clear();
      break;
    }
    error = "connect: " + reason;
    ::close(fd);
  }
  if (error.empty()) return std::nullopt;
  return Error{error};
}

std::string TcpSocket::LocalAddress() const { return is_open() ? internal::SocketLocalAddress(handle_) : ""; }

Status TcpSocket::SendAll(std::string_view bytes, Deadline deadline) {
  if (!is_open()) return Error{"not connected"};
  const int fd = static_cast<int>(handle_);
  // A server that restarted has closed its end: the first write would still
  // be accepted by our system and then lost, so look before writing.
  char probe;
  // MSG_PEEK takes nothing away. A result of 0 means the peer has shut its end, and EAGAIN means
  // no data is waiting on a connection that is still open.
  const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return Error{"connection closed by peer"};
  if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Error{std::strerror(errno)};
  std::size_t sent = 0;
  // send may take only part of the buffer. The loop resumes at the first unsent byte and waits
  // with poll for room whenever the socket buffer is full, until every byte is gone or the
  // deadline passes.
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error{std::strerror(errno)};
    const int ready = WaitFor(fd, POLLOUT, deadline);
    if (ready == 0) return Error{"send: timed out"};
    if (ready < 0) return Error{std::strerror(errno)};
  }
  return std::nullopt;
}

void TcpSocket::Close() {
  // Calling it again does nothing, since handle_ is set to -1 below.
  if (!is_open()) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace qm::platform
