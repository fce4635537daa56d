// The TCP peer of tcp_peer.h on Winsock, for the Windows build. Socket
// handles are kernel handles, whose values fit an int.
#include "support/tcp_peer.h"

#include "platform/win32_text.h"

#include <cstdint>
#include <stdexcept>

namespace qm::test {

using platform::win32::AsSocket;
using platform::win32::StartWinsock;

namespace {

// Winsock keeps its error in WSAGetLastError rather than errno, so the message carries that
// number.
std::string LastError(const std::string& what) { return what + ": error " + std::to_string(WSAGetLastError()); }

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// A stream socket bound to 127.0.0.1:`port` (0: one the system picks);
// `*bound` gets the port.
SOCKET BindStream(int port, int* bound) {
  // Winsock is started before the first socket call.
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error(LastError("socket"));
  sockaddr_in addr = Loopback(port);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The message is built before closesocket, which can change the last error.
    const std::string error = LastError("bind 127.0.0.1:" + std::to_string(port));
    ::closesocket(s);
    throw std::runtime_error(error);
  }
  *bound = ntohs(addr.sin_port);
  return s;
}

// 1 when `s` is readable (or a listener has a connection), 0 at the deadline.
int WaitReadable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so a deadline under a millisecond away still waits 1 ms. The time left is split
  // for select: 1500 ms gives tv_sec 1 and tv_usec 500000. Winsock ignores select's first
  // argument, and an error counts as 0, like a timeout.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval tv{};
  tv.tv_sec = static_cast<long>(left.count() / 1000);
  tv.tv_usec = static_cast<long>(left.count() % 1000 * 1000);
  const int ready = ::select(0, &readable, nullptr, nullptr, &tv);
  return ready > 0 ? 1 : 0;
}

}  // namespace

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Winsock raises no SIGPIPE, so flags stay 0; the remaining length is cast to int, the type
    // send takes.
    const int n = ::send(AsSocket(fd), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Socket handles fit an int, so the SOCKET is kept in the int fd_ that the shared header declares.
RefusingTcpPort::RefusingTcpPort() { fd_ = static_cast<int>(BindStream(0, &port_)); }

RefusingTcpPort::~RefusingTcpPort() { ::closesocket(AsSocket(fd_)); }

// The system's message for WSAECONNREFUSED, as SystemText renders it.
std::string ConnectionRefusedText() { return platform::win32::SystemText(WSAECONNREFUSED); }

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  if (fd_ >= 0) ::closesocket(AsSocket(fd_));
  fd_ = -1;
}

std::string TcpConnection::Read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (fd_ >= 0 && out.size() < count && WaitReadable(AsSocket(fd_), deadline) > 0) {
    // Winsock has no EINTR: 0 means the peer closed and SOCKET_ERROR a failure, and both end the
    // read with what has arrived. The result can pass count by part of the last chunk.
    const int n = ::recv(AsSocket(fd_), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TcpListener::TcpListener(int port, int backlog) {
  const SOCKET s = BindStream(port, &port_);
  if (::listen(s, backlog) != 0) {
    const std::string error = LastError("listen 127.0.0.1:" + std::to_string(port_));
    ::closesocket(s);
    throw std::runtime_error(error);
  }
  // fd_ is set only once listen has succeeded; on failure the socket is closed above instead.
  fd_ = static_cast<int>(s);
}

TcpListener::~TcpListener() {
  EmptyQueue();
  ::closesocket(AsSocket(fd_));
}

void TcpListener::FillQueue() {
  const sockaddr_in addr = Loopback(port_);
  const std::size_t before = queued_.size();
  for (int i = 0; i < 8; ++i) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error(LastError("socket"));
    u_long non_blocking = 1;
    // Non-blocking, so connect returns at once with WSAEWOULDBLOCK while the handshake is pending,
    // rather than waiting on a queue that may never answer.
    ioctlsocket(s, FIONBIO, &non_blocking);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
      ::closesocket(s);
      break;
    }
    // A handshake the listener answers completes at once on loopback; one
    // left waiting (or refused) means the queue is full.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{0, 200000};
    // Winsock reports a failed connect in the exception set; only a socket that became writable
    // within 200 ms counts as queued, and the loop stops at the first that did not.
    if (::select(0, nullptr, &writable, &failed, &tv) != 1 || !FD_ISSET(s, &writable)) {
      ::closesocket(s);
      break;
    }
    queued_.push_back(static_cast<int>(s));
  }
  // Throws only when this call added no connection.
  if (queued_.size() == before) throw std::runtime_error("the queue of pending connections took none");
}

void TcpListener::EmptyQueue() {
  if (queued_.empty()) return;
  for (const int fd : queued_) ::closesocket(AsSocket(fd));
  queued_.clear();
  // The listener's ends stay queued until taken.
  while (WaitReadable(AsSocket(fd_), std::chrono::steady_clock::now() + std::chrono::milliseconds(1)) > 0) {
    const SOCKET s = ::accept(AsSocket(fd_), nullptr, nullptr);
    if (s == INVALID_SOCKET) break;
    ::closesocket(s);
  }
}

TcpConnection TcpListener::Accept(std::chrono::milliseconds timeout) {
  if (WaitReadable(AsSocket(fd_), std::chrono::steady_clock::now() + timeout) <= 0) return TcpConnection(-1);
  const SOCKET s = ::accept(AsSocket(fd_), nullptr, nullptr);
  // INVALID_SOCKET becomes -1, so valid() is false.
  return TcpConnection(s == INVALID_SOCKET ? -1 : static_cast<int>(s));
}

}  // namespace qm::test
