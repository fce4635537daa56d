#pragma once
// Pieces each platform file provides to the shared code of this folder.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::platform::internal {

// Full Unicode upper-casing of UTF-8 text (simple case mapping, one
// character to one). Bytes that are not valid UTF-8 are kept as they are.
std::string UpperCase(std::string_view utf8);

// The local end of the open socket `handle` as "ip:port" ("[ip]:port" for
// IPv6); "" when the system cannot tell. Serves the UDP and the TCP socket.
std::string SocketLocalAddress(std::intptr_t handle);

}  // namespace qm::platform::internal
