#pragma once
// The audit writer: reports the outcome of each signing or verification
// request as one JSON message inside a syslog line, one UDP datagram each,
// or, when so configured, one octet-counted frame each on a TCP stream.
// Auditing never stands in the way of the work: a writer that could not be
// filled, or a message that cannot be delivered, changes nothing else.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "audit/syslog_line.h"
#include "base/error.h"
#include "config/config.h"
#include "platform/platform.h"

namespace qm::audit {

// One audit message. Time is the local "year.month.day hour:minute:second".
struct SysMessage {
  std::string Time, File, Result, Reason;
};

// {"Time":...,"File":...,"Result":...,"Reason":...}: compact, every key
// present even when its value is empty, no trailing line feed.
std::string EncodeSysMessage(const SysMessage& message);

// How the lines of a writer look and travel. The defaults are the original
// line over UDP; see FormatLine and Priority for the formats and facilities.
struct WriterOptions {
  config::SyslogFormatKind format = config::SyslogFormatKind::kClassic;
  std::optional<int> facility;  // the facility number; nullopt: the format's own
  config::SyslogTransportKind transport = config::SyslogTransportKind::kUdp;
};

// The options the configuration's syslogFormat, syslogFacility and
// syslogTransport ask for.
WriterOptions OptionsFrom(const config::SignVerifyConfig& config);

// The most one Init or one Send may wait for a TCP server that is gone or
// does not read, the reconnection included.
inline constexpr std::chrono::milliseconds kTcpTimeBudget{2000};

// The per-run audit writer slot; empty when constructed. Used from one
// thread.
class AuditWriter {
 public:
  AuditWriter() = default;

  // Fills the writer for the server at `address` ("host:port",
  // "[ipv6]:port"; a host name is resolved now) and fixes the host name of
  // the lines. Over UDP a socket is connected and nothing sent, so a silent
  // server is not noticed here; over TCP the connection is made now, within
  // kTcpTimeBudget, so an unreachable server is. On failure the writer stays
  // as it was and the Error carries the text to log: ",未配置syslog地址" for
  // an empty address, otherwise "dial udp: ..." or "dial tcp: ..." with the
  // reason.
  Status Init(const std::string& address, const WriterOptions& options = {});

  // Sends one message about `file` when the writer is filled; with an empty
  // writer nothing happens. A failed send is retried once on a fresh
  // connection; after that the message is dropped without a word. Over TCP
  // the two tries together end within kTcpTimeBudget, and a message is
  // written whole or, on a connection given up, not counted as sent.
  void Send(std::string_view file, std::string_view result, std::string_view reason);

  bool filled() const { return filled_; }

 private:
  bool tcp() const { return options_.transport == config::SyslogTransportKind::kTcp; }
  // Connects the socket of the transport to address_.
  Status Connect(platform::TcpSocket::Deadline deadline);
  // Puts one line on the current socket; "" or the reason.
  Status Deliver(std::string_view json, platform::TcpSocket::Deadline deadline);
  void CloseSocket();

  bool filled_ = false;
  std::string address_;
  WriterOptions options_;
  LineIdentity identity_;
  platform::UdpSocket socket_;
  platform::TcpSocket stream_;
};

}  // namespace qm::audit
