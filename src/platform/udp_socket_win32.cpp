// Windows implementation of the platform layer's connected UDP socket.
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace qm::platform {

using win32::SystemText;

using win32::AsSocket;
using win32::StartWinsock;

// The static's initializer runs once even when several threads call first, so WSAStartup runs once
// per process. No matching cleanup is called.
void win32::StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;  // a failure shows in the first Winsock call
}

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

// Closes any socket held before taking over the other's. A self-move is left untouched.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Resolves to every address getaddrinfo returns, of either family, with socket type and protocol
// set by `kind`. Each address is copied as raw bytes so the list outlives freeaddrinfo. An empty
// host is passed as null, which gives the local host's addresses.
Expected<std::vector<SocketAddress>> Resolve(const std::string& host, const std::string& port, SocketKind kind) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::kTcp ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = kind == SocketKind::kTcp ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* list = nullptr;
  // getaddrinfo returns a Winsock error code, which has a system message.
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return Error{"lookup " + host + ": " + SystemText(static_cast<unsigned long>(rc))};
  std::vector<SocketAddress> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    addresses.push_back(SocketAddress{ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                                      std::string(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen)});
  }
  freeaddrinfo(list);
  return addresses;
}

// Follows the same loop as the TCP Connect but without a deadline. Connecting a datagram socket
// only fixes its peer, so there is nothing to wait for. The first address that works is kept, and
// on failure the last error is returned.
Status UdpSocket::Connect(const std::vector<SocketAddress>& addresses) {
  Close();
  StartWinsock();
  Status error = Error{"connect: no address"};
  for (const SocketAddress& address : addresses) {
    // Not inherited by child processes, as SOCK_CLOEXEC on POSIX.
    const SOCKET s = WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      error = Error{"socket: " + SystemText(static_cast<unsigned long>(WSAGetLastError()))};
      continue;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(address.bytes.data()), static_cast<int>(address.bytes.size())) ==
        0) {
      handle_ = static_cast<std::intptr_t>(s);
      error.reset();
      break;
    }
    error = Error{"connect: " + SystemText(static_cast<unsigned long>(WSAGetLastError()))};
    closesocket(s);
  }
  return error;
}

std::string UdpSocket::LocalAddress() const { return is_open() ? internal::SocketLocalAddress(handle_) : ""; }

// Formats the bound address as "ip:port", or as "[ip]:port" for IPv6 (for example "[::1]:5353"),
// converting the port from network order. Returns "" when getsockname fails.
std::string internal::SocketLocalAddress(std::intptr_t handle) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (getsockname(AsSocket(handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char ip[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  // Any family other than IPv6 is read as IPv4.
  const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
  inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a->sin_port));
}

// Winsock raises no SIGPIPE and is not interrupted by signals, so one call
// tells. A datagram the peer refused earlier shows as WSAECONNRESET.
Status UdpSocket::Send(std::string_view bytes) {
  if (!is_open()) return Error{"not connected"};
  // Sends the whole datagram in one call. Success means Winsock accepted it, not that it arrived.
  if (::send(AsSocket(handle_), bytes.data(), static_cast<int>(bytes.size()), 0) != SOCKET_ERROR) return std::nullopt;
  return Error{SystemText(static_cast<unsigned long>(WSAGetLastError()))};
}

void UdpSocket::Close() {
  if (!is_open()) return;
  closesocket(AsSocket(handle_));
  handle_ = -1;
}

}  // namespace qm::platform
