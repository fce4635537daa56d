#pragma once
// The pieces of filling the audit writer that need no network: splitting the
// configured "host:port" and choosing the name that the syslog lines carry.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::audit {

struct HostPort {
  std::string host, port;
};

// Splits "host:port", "ip:port" or "[ipv6]:port" at the port's colon; the
// brackets are dropped. A malformed address (no port, an empty port, a
// numeric port above 65535, stray colons or brackets) gives an Error such as
// "address 127.0.0.1: missing port in address".
Expected<HostPort> SplitHostPort(std::string_view address);

// The host name of the syslog lines: the system's host name, or, when the
// system gave none, the local "ip:port" of the audit socket.
std::string ChooseHostName(std::string system_host_name, std::string local_address);

}  // namespace qm::audit
