#pragma once
// A TCP listening endpoint on 127.0.0.1 for tests of the TCP audit path: it
// accepts when told to, so tests can stand for a server that reads, one that
// never reads, and one whose queue of pending connections is full.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

// A loopback TCP port that refuses every connection: bound and never
// listened on, and kept so until the object goes, so that no other process
// can take the port meanwhile (a port picked free and given up could be
// listened on by another test before it is used).
class RefusingTcpPort {
 public:
  // Throws std::runtime_error when no port can be bound.
  RefusingTcpPort();
  ~RefusingTcpPort();
  RefusingTcpPort(const RefusingTcpPort&) = delete;
  RefusingTcpPort& operator=(const RefusingTcpPort&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The system's text for a refused connection, as the platform layer reports
// it after "connect: ".
std::string ConnectionRefusedText();

// Sends all of `bytes` on the connected socket `fd`; false when the
// connection fails first (no SIGPIPE).
bool SendAll(int fd, const std::string& bytes);

// One accepted connection; closed on destruction.
class TcpConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TcpConnection& operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Reads until `count` bytes have arrived, the peer closed, or `timeout`.
  std::string Read(std::size_t count, std::chrono::milliseconds timeout);
  void Close();

 private:
  int fd_ = -1;
};

class TcpListener {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port) with `backlog`. Throws
  // std::runtime_error on failure.
  explicit TcpListener(int port = 0, int backlog = 16);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next connection, or an invalid one after `timeout`.
  TcpConnection Accept(std::chrono::milliseconds timeout);

  // Connects to this listener, never accepting, until its queue of pending
  // connections is full: the system then drops every further handshake
  // unanswered, as for a host that is gone. Give the listener a backlog of
  // 0, so that one connection fills it. Throws std::runtime_error when the
  // queue takes no connection at all.
  void FillQueue();
  // Closes the connections of FillQueue and takes them off the queue, so
  // that the listener answers new ones again.
  void EmptyQueue();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> queued_;
};

}  // namespace qm::test
