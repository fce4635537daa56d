/*
 * A forward HTTP proxy on loopback with one thread per connection. The constructor binds a port
 * the system picks and starts Serve, which accepts clients and runs Handle for each. Handle reads
 * the request head and records its request line under mutex_. It then either opens a CONNECT
 * tunnel or rewrites an absolute-form request to path form with "Connection: close", connects only
 * to a loopback host, and relays bytes both ways. Every loop polls with kPollMs and rechecks
 * stopping_, so the destructor can join the accept thread and then every connection thread.
 */
#include "support/forward_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/tcp_peer.h"

namespace qm::test {

namespace {

// Bounds how long any thread takes to notice stopping_.
constexpr int kPollMs = 50;
// A head that has not ended within this many bytes gets the connection closed without an answer.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string Lower(std::string text) {
  // The unsigned char cast keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The head without its Connection and Proxy-Connection lines and with
// "Connection: close" added: one request per connection keeps the
// recording exact, since the next request then comes on a new connection
// with its own request line.
std::string CloseAfterThis(const std::string& head) {
  // `head` ends with the CR LF of its last header line. Example: "GET / HTTP/1.1\r\nHost:
  // a\r\nProxy-Connection: keep-alive\r\n" becomes "GET / HTTP/1.1\r\nHost: a\r\nConnection:
  // close\r\n\r\n".
  std::string out;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    const std::string lower = Lower(line);
    // The first line is always kept. Later lines are dropped when they start with either name in
    // any case.
    if (!(start > 0 && (lower.rfind("connection:", 0) == 0 || lower.rfind("proxy-connection:", 0) == 0))) {
      out += line + "\r\n";
    }
    start = end + 2;
  }
  return out + "Connection: close\r\n\r\n";
}

// Connects to `host`:`port` when the host is a loopback address; -1
// otherwise or when the connection fails.
int ConnectLoopback(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // Strips the brackets of an IPv6 literal, turning "[::1]" into "::1" for getaddrinfo.
  const std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  if (::getaddrinfo(bare.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    const bool loopback =
        (a->ai_family == AF_INET &&
         (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127) ||
        (a->ai_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr));
    // Skipping other addresses makes a name that resolves elsewhere end in -1 and so in a 502.
    if (!loopback) continue;
    fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// "host:port" split at its last colon.
bool SplitAuthority(const std::string& authority, std::string* host, std::string* port) {
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:8443" gives "[::1]" and "8443".
  // No colon, or an empty port, returns false.
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos || colon + 1 == authority.size()) return false;
  *host = authority.substr(0, colon);
  *port = authority.substr(colon + 1);
  return true;
}

}  // namespace

ForwardProxy::ForwardProxy() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is zero from value-initialisation, so bind takes any free port; getsockname reads
  // back which one.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string error = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("proxy: listen on 127.0.0.1: " + error);
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once listen_fd_ and port_ are set.
  thread_ = std::thread([this] { Serve(); });
}

ForwardProxy::~ForwardProxy() {
  stopping_ = true;
  // Serve must be joined before connections_ is walked, because Serve is the only thread that adds
  // to it.
  thread_.join();
  for (std::thread& t : connections_) t.join();
  ::close(listen_fd_);
}

std::vector<std::string> ForwardProxy::Requests() const {
  // Handle threads append concurrently, so a copy is taken under the lock.
  std::lock_guard lock(mutex_);
  return requests_;
}

void ForwardProxy::Serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // A timeout returns 0 and loops back to recheck stopping_.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connections_.emplace_back([this, client] { Handle(client); });
  }
}

void ForwardProxy::Handle(int client) {
  std::string buffer;
  char chunk[16384];
  std::size_t head_end = std::string::npos;
  // Reads until the blank line ends the head, the cap is reached, the peer closes, or stopping_ is
  // set.
  while (!stopping_ && (head_end = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < kMaxHead) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) {
    ::close(client);
    return;
  }
  // `head` keeps the CR LF of its last header line but not the blank line. `rest` holds body bytes
  // that were already read.
  const std::string head = buffer.substr(0, head_end + 2);
  const std::string rest = buffer.substr(head_end + 4);
  const std::string request_line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    // Recorded before parsing, so a request that ends in a 502 is still listed.
    requests_.push_back(request_line);
  }
  const std::size_t first_blank = request_line.find(' ');
  const std::size_t second_blank = request_line.find(' ', first_blank + 1);
  const std::string method = request_line.substr(0, first_blank);
  const std::string target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
  const std::string version = second_blank == std::string::npos ? "" : request_line.substr(second_blank + 1);

  std::string host, port, upstream_head;
  bool tunnel = false;
  if (method == "CONNECT") {
    tunnel = SplitAuthority(target, &host, &port);
  } else if (target.rfind("http://", 0) == 0) {
    const std::size_t path_at = target.find('/', 7);
    const std::string authority = target.substr(7, path_at == std::string::npos ? std::string::npos : path_at - 7);
    if (!SplitAuthority(authority, &host, &port)) {
      host = authority;
      port = "80";
    }
    const std::string path = path_at == std::string::npos ? "/" : target.substr(path_at);
    // The tail of the original head starts with CR LF, so the rebuilt request line is followed by
    // the original headers.
    upstream_head = CloseAfterThis(method + " " + path + " " + version + head.substr(request_line.size()));
  }
  const int server = host.empty() ? -1 : ConnectLoopback(host, port);
  if (server < 0) {
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  if (tunnel) {
    SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  } else {
    SendAll(server, upstream_head);
  }
  // Client bytes that came with the head are passed on: a request body, or early bytes sent into a
  // tunnel.
  if (!rest.empty()) SendAll(server, rest);

  // Relays both ways until one side ends. A plain reply's head gets
  // "Connection: close" too, so the client never sends a second request on
  // a connection that the proxy is about to close.
  std::string reply_head;
  // A tunnel's bytes are relayed untouched; only a plain reply has a head to rewrite.
  bool head_passed = tunnel;
  while (!stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    bool ended = false;
    for (int i = 0; i < 2 && !ended; ++i) {
      // Hang-up and error also lead to recv, whose 0 or -1 ends the relay.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      std::string bytes(chunk, static_cast<std::size_t>(n));
      // Server bytes are gathered until the reply head is complete. The rewritten head is then
      // sent with any body bytes that came with it.
      if (i == 1 && !head_passed) {
        reply_head += bytes;
        const std::size_t end = reply_head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        bytes = CloseAfterThis(reply_head.substr(0, end + 2)) + reply_head.substr(end + 4);
        head_passed = true;
      }
      if (!SendAll(i == 0 ? server : client, bytes)) ended = true;
    }
    if (ended) break;
  }
  // If the server closed before its head was complete, what arrived is passed on unchanged.
  if (!head_passed && !reply_head.empty()) SendAll(client, reply_head);
  ::close(server);
  ::close(client);
}

}  // namespace qm::test
