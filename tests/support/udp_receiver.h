#pragma once
// A UDP endpoint on 127.0.0.1 that collects datagrams, standing in for the
// syslog server that receives the audit messages.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qm::test {

// A loopback port on which nothing listens right now: the system picks it
// for a moment and gives it up again. Another process can take it before it
// is used; prefer UdpReceiver::Refusing, which keeps the port.
int UnusedUdpPort();

class UdpReceiver {
 public:
  // Whether datagrams are received, or refused as by a port where no server
  // listens (the sender's system gets "port unreachable").
  enum class Mode { kReceiving, kRefusing };

  // Binds 127.0.0.1:`port`; 0 lets the system pick a free port. Throws
  // std::runtime_error when the port cannot be bound.
  explicit UdpReceiver(int port = 0, Mode mode = Mode::kReceiving);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // A port of its own on which no server listens yet; the port stays taken
  // until the receiver goes, so no other test can get it meanwhile.
  static UdpReceiver Refusing() { return UdpReceiver(0, Mode::kRefusing); }

  // Starts receiving on a refusing receiver's port.
  void Open();

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;

  // Waits until `count` datagrams have arrived or `timeout` has passed and
  // returns those received, each with its exact bytes, in arrival order.
  std::vector<std::string> Receive(std::size_t count, std::chrono::milliseconds timeout);
  // Every datagram that has arrived and is not taken yet, without waiting:
  // once a sender on loopback has ended, all it sent.
  std::vector<std::string> Drain();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qm::test
