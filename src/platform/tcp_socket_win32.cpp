// Windows implementation of the platform layer's TCP stream with deadlines.
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

#include <algorithm>

namespace qm::platform {

using win32::SystemText;

using win32::AsSocket;
using win32::StartWinsock;

namespace {

std::string LastSocketText() { return SystemText(static_cast<unsigned long>(WSAGetLastError())); }

// Waits with select(), which, unlike WSAPoll on older systems, also reports
// a refused connection (in the exception set). Returns 1 when ready (or
// failed, for a connection), 0 at the deadline, -1 on failure.
int WaitFor(SOCKET s, bool connecting, TcpSocket::Deadline deadline) {
  // Rounds the time left up to whole microseconds, so a deadline a fraction of a microsecond away
  // still waits instead of reading as zero. A deadline already passed returns 0 without calling
  // select.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  if (connecting) FD_SET(s, &failed);
  timeval tv{};
  // Splits the microseconds into timeval's two fields: 2,500,000 µs gives 2 s and 500,000 µs.
  tv.tv_sec = static_cast<long>(left.count() / 1000000);
  tv.tv_usec = static_cast<long>(left.count() % 1000000);
  // Winsock ignores select's first argument, so 0 is passed. A call that ends at the timeout
  // returns 0, which maps to "not ready".
  const int ready = ::select(0, nullptr, &writable, connecting ? &failed : nullptr, &tv);
  return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

// Connects a non-blocking socket and returns "" on success or the reason text. An immediate
// success returns at once. WSAEWOULDBLOCK means the attempt is in progress, so it waits up to the
// deadline and then asks the socket how the attempt ended.
std::string ConnectBy(SOCKET s, const SocketAddress& address, TcpSocket::Deadline deadline) {
  if (::connect(s, reinterpret_cast<const sockaddr*>(address.bytes.data()), static_cast<int>(address.bytes.size())) ==
      0) {
    return "";
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return LastSocketText();
  const int ready = WaitFor(s, true, deadline);
  if (ready == 0) return "timed out";
  if (ready < 0) return LastSocketText();
  int error = 0;
  int len = sizeof error;
  // select reports a refused connect as ready as well, so SO_ERROR is what tells success from
  // failure.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) return LastSocketText();
  return error == 0 ? "" : SystemText(static_cast<unsigned long>(error));
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

// The moved-from object gets -1, the value Close leaves, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // Closes whatever this object held before taking over the other's socket. The self-check keeps
    // a self-move from closing its own socket.
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Tries the addresses in order and keeps the first that connects. The returned error describes
// only the last failure. All attempts share one deadline, so a slow first address leaves less time
// for the later ones.
Status TcpSocket::Connect(const std::vector<SocketAddress>& addresses, Deadline deadline) {
  Close();
  StartWinsock();
  std::string error = "connect: no address";
  for (const SocketAddress& address : addresses) {
    const SOCKET s = WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      error = "socket: " + LastSocketText();
      continue;
    }
    // The socket must be non-blocking before connect so ConnectBy can bound the wait. If setting
    // that fails, connect is not attempted.
    u_long non_blocking = 1;
    std::string reason =
        ioctlsocket(s, FIONBIO, &non_blocking) == 0 ? ConnectBy(s, address, deadline) : LastSocketText();
    if (reason.empty()) {
      handle_ = static_cast<std::intptr_t>(s);
      error.clear();
      break;
    }
    error = "connect: " + reason;
    closesocket(s);
  }
  if (error.empty()) return std::nullopt;
  return Error{error};
}

std::string TcpSocket::LocalAddress() const { return is_open() ? internal::SocketLocalAddress(handle_) : ""; }

Status TcpSocket::SendAll(std::string_view bytes, Deadline deadline) {
  if (!is_open()) return Error{"not connected"};
  const SOCKET s = AsSocket(handle_);
  // A server that restarted has closed its end: the first write would still
  // be accepted by our system and then lost, so look before writing.
  char probe;
  // Non-blocking peek: 0 means the peer closed; WSAEWOULDBLOCK means nothing is waiting and the
  // link looks alive. Pending data also passes, and the peeked byte stays unread.
  const int peeked = ::recv(s, &probe, 1, MSG_PEEK);
  if (peeked == 0) return Error{"connection closed by peer"};
  if (peeked == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return Error{LastSocketText()};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send takes an int length, so each call is capped at 2^30 bytes. A partial send only advances
    // `sent`.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 30));
    const int n = ::send(s, bytes.data() + sent, chunk, 0);
    if (n != SOCKET_ERROR) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // WSAEWOULDBLOCK means the send buffer is full. The code waits until the socket is writable,
    // then retries the bytes still unsent.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return Error{LastSocketText()};
    const int ready = WaitFor(s, false, deadline);
    if (ready == 0) return Error{"send: timed out"};
    if (ready < 0) return Error{LastSocketText()};
  }
  return std::nullopt;
}

void TcpSocket::Close() {
  if (!is_open()) return;
  closesocket(AsSocket(handle_));
  handle_ = -1;
}

}  // namespace qm::platform
