/*
 * Splits the configured syslog address into host and port, and picks the host name that audit
 * lines carry. SplitHostPort cuts at the last colon and treats a bracketed host apart from a plain
 * one. It then rejects stray colons or brackets and an empty or out-of-range numeric port, each
 * through AddressError, which puts the address in front of the reason.
 */
#include "audit/address.h"

#include <algorithm>

namespace qm::audit {

namespace {

Error AddressError(std::string_view address, std::string_view reason) {
  return Error{"address " + std::string(address) + ": " + std::string(reason)};
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool PortInRange(std::string_view digits) {
  // Digits are added one at a time, and the loop stops as soon as the value passes 65535, so a
  // port of any length cannot overflow: "65536" fails at its last digit, and "08080" passes as
  // 8080.
  unsigned long value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

Expected<HostPort> SplitHostPort(std::string_view address) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return AddressError(address, kMissingPort);

  std::string_view host;
  std::size_t host_end = 0;  // where the part after the host begins
  // For "[::1]:514" close is 4 and the colon 5, so host is "::1". "[::1]x:514" gives missing port,
  // and "[::1]::514" gives too many colons.
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return AddressError(address, "missing ']' in address");
    if (close + 1 == address.size()) return AddressError(address, kMissingPort);
    if (close + 1 != colon) {
      return AddressError(address, address[close + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = address.substr(1, close - 1);
    host_end = close + 1;
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return AddressError(address, kTooManyColons);
  }
  const std::string_view rest = address.substr(host_end);
  if (address.find('[', 1) != std::string_view::npos) return AddressError(address, "unexpected '[' in address");
  if (rest.find(']') != std::string_view::npos) return AddressError(address, "unexpected ']' in address");

  const std::string_view port = address.substr(colon + 1);
  // An empty port would let the resolver pick port 0, which no syslog server
  // listens on; saying so now is clearer than silent loss of every message.
  if (port.empty()) return AddressError(address, kMissingPort);
  // A port with any non-digit, such as a service name, is passed on unchecked. Only an all-digit
  // port is range-checked.
  if (AllDigits(port) && !PortInRange(port)) {
    return AddressError(address, "invalid port");
  }
  return HostPort{std::string(host), std::string(port)};
}

std::string ChooseHostName(std::string system_host_name, std::string local_address) {
  return system_host_name.empty() ? std::move(local_address) : std::move(system_host_name);
}

}  // namespace qm::audit
