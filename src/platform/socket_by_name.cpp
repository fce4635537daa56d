// Connecting a socket by host name and port, the same on every system: the
// name is looked up (Resolve), then the socket connects to the addresses.
#include "platform/platform.h"

namespace qm::platform {

Status UdpSocket::Connect(const std::string& host, const std::string& port) {
  Expected<std::vector<SocketAddress>> addresses = Resolve(host, port, SocketKind::kUdp);
  if (!addresses) {
    Close();
    return addresses.error();
  }
  return Connect(*addresses);
}

Status TcpSocket::Connect(const std::string& host, const std::string& port, Deadline deadline) {
  Expected<std::vector<SocketAddress>> addresses = Resolve(host, port, SocketKind::kTcp);
  if (!addresses) {
    Close();
    return addresses.error();
  }
  return Connect(*addresses, deadline);
}

}  // namespace qm::platform
