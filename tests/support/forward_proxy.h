#pragma once
// A forward HTTP proxy on 127.0.0.1 that notes every request passing through
// it: plain requests in absolute form ("POST http://host:port/path ...") and
// CONNECT tunnels ("CONNECT host:port ..."), through which https goes. It
// forwards only to loopback addresses.

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

class ForwardProxy {
 public:
  // Listens on a port the system picks. Throws std::runtime_error when no
  // port can be bound.
  ForwardProxy();
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  // "http://127.0.0.1:PORT", the form the proxy variables take.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The request lines received so far, oldest first, without their CR LF.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void Handle(int client);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::list<std::thread> connections_;
  std::thread thread_;
};

}  // namespace qm::test
