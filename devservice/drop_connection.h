#pragma once
// Dropping a client's connection from inside a request handler.

namespace qm::devservice {

// Shuts down, in both directions, this process's TCP connection whose local
// port is `local_port` and whose peer port is `remote_port`, so the client
// sees the connection end without any reply. cpp-httplib gives handlers no
// access to the socket, so it is found among the open descriptors. Returns
// whether such a connection was found.
bool DropConnection(int local_port, int remote_port);

}  // namespace qm::devservice
