/*
 * Tries every descriptor number below the open-file limit, capped at 65536 (1024 when the limit is
 * unknown), and shuts down the first socket whose local and peer ports both match. Descriptors
 * that are not connected sockets fail getsockname or getpeername and are skipped. Only ports are
 * compared, not addresses.
 */
#include "drop_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace qm::devservice {

namespace {

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace

bool DropConnection(int local_port, int remote_port) {
  const long open_max = sysconf(_SC_OPEN_MAX);
  const long limit = open_max > 0 ? std::min(open_max, 65536L) : 1024L;
  for (int fd = 0; fd < limit; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (PortOf(local) == local_port && PortOf(peer) == remote_port) {
      // shutdown ends the connection but does not free the descriptor number, so the number cannot
      // be reused while the server still holds it.
      shutdown(fd, SHUT_RDWR);
      return true;
    }
  }
  return false;
}

}  // namespace qm::devservice
