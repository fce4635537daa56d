#pragma once
// Pieces each platform file provides to the shared code of this folder.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::platform::internal {

// Full Unicode upper-casing of UTF-8 text (simple case mapping, one
// character to one). Bytes that are not valid UTF-8 are kept as they are.
std::string UpperCase(std::string_view utf8);

// The length of the longest start of `text` that ends on a UTF-8 character
// boundary: all of it, unless it ends in the first bytes of a character
// whose remaining bytes are still to come. Bytes that can never form a
// character count as complete, so that they are not held back for ever.
std::size_t CompleteUtf8Length(std::string_view text);

// The local end of the open socket `handle` as "ip:port" ("[ip]:port" for
// IPv6); "" when the system cannot tell. Serves the UDP and the TCP socket.
std::string SocketLocalAddress(std::intptr_t handle);

}  // namespace qm::platform::internal
