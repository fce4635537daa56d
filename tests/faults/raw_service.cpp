#include "faults/raw_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/tcp_peer.h"

namespace qm::faults {

namespace {

constexpr int kPollMs = 50;

// A TCP socket bound to 127.0.0.1:`*port` (0: a port the system picks,
// written back), shared with other sockets of this process on that port.
int BindLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(*port));
  socklen_t len = sizeof addr;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind 127.0.0.1:" + std::to_string(*port) + ": " + error);
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Closes with a reset instead of an orderly end: the peer sees ECONNRESET.
void Reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

// Length of the first complete request in `buffer` (head and
// Content-Length body), or 0 while it is incomplete.
std::size_t CompleteRequest(const std::string& buffer) {
  const std::size_t head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) return 0;
  std::size_t body = 0;
  std::string head = buffer.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    body = std::stoul(head.substr(at + 17));
  }
  const std::size_t total = head_end + 4 + body;
  return buffer.size() >= total ? total : 0;
}

// With `last`, the reply tells the client that the connection ends with it,
// so no later request can be sent on a connection that is going away.
std::string SigningReply(bool last = false) {
  const std::string body = std::string(R"({"resultCode":20000,"message":"","data":")") + kRawSignature + "\"}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         (last ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

}  // namespace

RawService::RawService(std::vector<Act> script, bool listening) : script_(std::move(script)) {
  // The port stays bound, and never listened on, by a socket of its own for
  // the service's whole life: when the listening socket goes (or never
  // was), connections are refused, and no other process can take the port.
  hold_fd_ = BindLoopback(&port_);
  if (!listening) return;
  listen_fd_ = BindLoopback(&port_);
  if (::listen(listen_fd_, 16) != 0) {
    const std::string error = std::strerror(errno);
    ::close(listen_fd_);
    ::close(hold_fd_);
    throw std::runtime_error("listen on 127.0.0.1: " + error);
  }
  thread_ = std::thread([this] { Serve(); });
}

RawService::~RawService() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(hold_fd_);
}

Act RawService::NextAct() {
  const int index = requests_++;
  return index < static_cast<int>(script_.size()) ? script_[static_cast<std::size_t>(index)] : Act::kSign;
}

void RawService::Serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!Converse(fd)) return;
  }
}

bool RawService::Converse(int fd) {
  std::string buffer;
  char chunk[16384];
  while (!stopping_) {
    // A client that opens a new connection has given this one up.
    pollfd p[2] = {{fd, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    if (p[1].revents & POLLIN && !(p[0].revents & POLLIN)) break;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t size; (size = CompleteRequest(buffer)) > 0;) {
      buffer.erase(0, size);
      switch (NextAct()) {
        case Act::kSign:
          if (!test::SendAll(fd, SigningReply())) {
            ::close(fd);
            return true;
          }
          break;
        case Act::kResetMidReply: {
          const std::string reply = SigningReply();
          test::SendAll(fd, reply.substr(0, reply.size() - 10));
          // Let the partial reply reach the client before the reset does.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          Reset(fd);
          return true;
        }
        case Act::kNotHttp:
          // A TLS record header where an HTTP status line belongs, then text.
          test::SendAll(fd, std::string("\x16\x03\x01\x00\x02" "garbage, no HTTP here\r\n\r\n", 30));
          ::close(fd);
          return true;
        case Act::kSignThenGoDown:
          // Refuse connections before the reply lets the client go on.
          ::close(listen_fd_);
          listen_fd_ = -1;
          test::SendAll(fd, SigningReply(/*last=*/true));
          ::close(fd);
          return false;
      }
    }
  }
  ::close(fd);
  return true;
}

}  // namespace qm::faults
