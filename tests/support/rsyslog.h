#pragma once
// A real rsyslogd for the audit tests: Debian's rsyslog run in the
// foreground with its own configuration in a temporary folder, listening on
// free loopback UDP and TCP ports, writing what it parsed out of every
// message as one tab-separated line per message. No kernel or local-socket
// input is loaded and no name is looked up, so it runs without privileges
// and the host of a message it cannot parse is the sender's address.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qm::test {

// What rsyslog made of one message: its properties hostname, programname,
// procid, pri-text ("user.info"), timereported (RFC 3339) and msg.
struct ParsedMessage {
  std::string host, program, procid, pri, time, msg;
};

class Rsyslog {
 public:
  // Starts rsyslogd and waits until both inputs take messages. Throws
  // std::runtime_error when it does not start (say, when the package is
  // missing: scripts/install-deps installs it).
  Rsyslog();
  ~Rsyslog();
  Rsyslog(const Rsyslog&) = delete;
  Rsyslog& operator=(const Rsyslog&) = delete;

  std::string udp_address() const { return "127.0.0.1:" + std::to_string(udp_port_); }
  std::string tcp_address() const { return "127.0.0.1:" + std::to_string(tcp_port_); }

  // Waits until `count` messages have been parsed in all, or `timeout`, and
  // returns every one parsed so far, oldest first.
  std::vector<ParsedMessage> WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;

  // Ends the server (SIGTERM, then waits for it), closing its connections.
  void Stop();
  // Starts it again on the same ports, keeping what it parsed before.
  void Start();

 private:
  void WriteConfig();
  // Starts rsyslogd and waits for its probes; false (and stopped) when they
  // did not reach this server within the time allowed.
  bool StartOnce();

  TempDir dir_;
  int udp_port_ = 0;
  int tcp_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qm::test
