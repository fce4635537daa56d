#pragma once
// A UDP endpoint on 127.0.0.1 that collects datagrams, standing in for the
// syslog server that receives the audit messages.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

// The texts the system may give for a send on a socket whose earlier
// datagram was refused: POSIX tells ECONNREFUSED; Windows tells
// WSAECONNRESET, and Wine the WSAECONNREFUSED of the Linux socket beneath.
std::vector<std::string> RefusedDatagramTexts();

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
  // Refuses again what comes to a receiver made by Refusing and opened since.
  // (A receiver whose port the system picked at construction would lose its
  // port on the next Open.)
  void Refuse();

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;

  // Waits until `count` datagrams have arrived or `timeout` has passed and
  // returns those received, each with its exact bytes, in arrival order.
  std::vector<std::string> Receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::string> bytes;
    for (Datagram& d : ReceiveFrom(count, timeout)) bytes.push_back(std::move(d.bytes));
    return bytes;
  }

  // One datagram received and the port of the socket that sent it.
  struct Datagram {
    std::string bytes;
    int sender_port = 0;
  };
  // As Receive, with each datagram's sender.
  std::vector<Datagram> ReceiveFrom(std::size_t count, std::chrono::milliseconds timeout);
  // Every datagram that has arrived and is not taken yet, without waiting:
  // once a sender on loopback has ended, all it sent.
  std::vector<std::string> Drain();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qm::test
