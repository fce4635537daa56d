/*
 * Table tests for SplitHostPort and ChooseHostName. SplitHostPort turns "host:port" into its two
 * parts, or returns an Error whose text repeats the whole address before the cause. ChooseHostName
 * picks the name shown in audit lines.
 */
#include "audit/address.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::audit {
namespace {

// Brackets are stripped from an IPv6 host while a zone such as %eth0 is kept. A service name like
// "syslog" passes as the port, and an empty host before the colon is accepted.
TEST(SplitHostPortTest, AcceptsHostsAddressesAndServices) {
  struct Case {
    std::string address, host, port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:514", "127.0.0.1", "514"},
      {"syslog.example:65535", "syslog.example", "65535"},
      {"localhost:syslog", "localhost", "syslog"},
      {"[::1]:514", "::1", "514"},
      {"[fe80::1%eth0]:514", "fe80::1%eth0", "514"},
      {":514", "", "514"},
  };
  for (const auto& c : cases) {
    Expected<HostPort> got = SplitHostPort(c.address);
    ASSERT_TRUE(got.has_value()) << c.address << ": " << got.error().text;
    EXPECT_EQ(got->host, c.host) << c.address;
    EXPECT_EQ(got->port, c.port) << c.address;
  }
}

// Only a bracketed host may contain colons. A number above 65535 is an invalid port, even one of
// twenty digits too large for any integer type.
TEST(SplitHostPortTest, RejectsMalformedAddresses) {
  struct Case {
    std::string address, error;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"127.0.0.1:", "address 127.0.0.1:: missing port in address"},
      {"::1:514", "address ::1:514: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1", "address [::1: missing ']' in address"},
      {"[::1]x:514", "address [::1]x:514: missing port in address"},
      {"[::1]:5:14", "address [::1]:5:14: too many colons in address"},
      {"a[b:514", "address a[b:514: unexpected '[' in address"},
      {"a]b:514", "address a]b:514: unexpected ']' in address"},
      {"host:65536", "address host:65536: invalid port"},
      {"host:99999999999999999999", "address host:99999999999999999999: invalid port"},
  };
  for (const auto& c : cases) {
    Expected<HostPort> got = SplitHostPort(c.address);
    ASSERT_FALSE(got.has_value()) << c.address;
    EXPECT_EQ(got.error().text, c.error);
  }
}

// The given name wins; only an empty one falls back to the socket's local address, returned as
// given with brackets and port.
TEST(ChooseHostNameTest, FallsBackToTheSocketsLocalAddressOnlyWithoutAName) {
  EXPECT_EQ(ChooseHostName("build-07", "127.0.0.1:40000"), "build-07");
  EXPECT_EQ(ChooseHostName("", "127.0.0.1:40000"), "127.0.0.1:40000");
  EXPECT_EQ(ChooseHostName("", "[::1]:40000"), "[::1]:40000");
}

}  // namespace
}  // namespace qm::audit
