#pragma once
// A UDP endpoint on 127.0.0.1 that collects datagrams, standing in for the
// syslog server that receives the audit messages.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qm::test {

// A loopback port on which nothing listens right now: the system picks it
// for a moment and gives it up again.
int UnusedUdpPort();

class UdpReceiver {
 public:
  // Binds 127.0.0.1:`port`; 0 lets the system pick a free port. Throws
  // std::runtime_error when the port cannot be bound.
  explicit UdpReceiver(int port = 0);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;

  // Waits until `count` datagrams have arrived or `timeout` has passed and
  // returns those received, each with its exact bytes, in arrival order.
  std::vector<std::string> Receive(std::size_t count, std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qm::test
