#pragma once
// The audit writer: reports the outcome of each signing or verification
// request as one JSON message inside a syslog line, one UDP datagram each,
// or, when so configured, one octet-counted frame each on a TCP stream.
// Auditing never stands in the way of the work: a writer that could not be
// filled, or a message that cannot be delivered, changes nothing else.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/spool.h"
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

// The same object in at most `limit` bytes: when the whole one is longer,
// the Reason value is cut short, and when even the Reason's cut does not
// suffice, the File value too. A value is cut between two characters of its
// JSON text (never inside an escape or a UTF-8 sequence) and then ends with
// CutMark of its full length. A message that fits is returned as
// EncodeSysMessage writes it. Only when Time and Result alone exceed `limit`
// is the result longer.
std::string EncodeSysMessage(const SysMessage& message, std::size_t limit);

// What ends a value that was cut: "…(已截断,共N字节)", N being the byte
// length of the whole value.
std::string CutMark(std::size_t full_bytes);

// The longest audit line (the syslog line, without the TCP frame's count) a
// message may take: what rsyslog keeps of one message by default (its "8k"
// is 8096 bytes; a longer line is cut by the server wherever it falls), and
// well within one UDP datagram.
inline constexpr std::size_t kMaxLineBytes = 8096;

// After a message could not be delivered the writer waits this long before
// it tries the server again over TCP, and logs no further failure.
inline constexpr std::chrono::milliseconds kRetryInterval{30000};

using Resolver = std::function<Expected<std::vector<platform::SocketAddress>>(
    const std::string& host, const std::string& port, platform::SocketKind kind)>;

// How the lines of a writer look and travel. The defaults are the original
// line over UDP; see FormatLine and Priority for the formats and facilities.
struct WriterOptions {
  config::SyslogFormatKind format = config::SyslogFormatKind::kClassic;
  std::optional<int> facility;  // the facility number; nullopt: the format's own
  config::SyslogTransportKind transport = config::SyslogTransportKind::kUdp;
  // The pause after a failed delivery; see kRetryInterval.
  std::chrono::milliseconds retry_interval = kRetryInterval;
  // Looks the server's name up, once, when the writer is filled.
  Resolver resolve = platform::Resolve;
  // The spool file (see spool.h) that keeps the lines not delivered; empty:
  // such a message is dropped and counted.
  std::string spool{};
  std::size_t spool_cap = kSpoolCapBytes;
};

// The options the configuration's syslogFormat, syslogFacility,
// syslogTransport and auditSpool ask for.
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
  // With a spool, a server that takes no connection is an error to log too,
  // but the writer is filled all the same, in the pause after a failure, and
  // keeps the run's messages in the spool; once connected it first delivers
  // what the spool holds.
  Status Init(const std::string& address, const WriterOptions& options = {});

  // Sends one message about `file` when the writer is filled; with an empty
  // writer nothing happens. A line longer than kMaxLineBytes has its reason
  // (or, failing that, its path) cut to fit. A failed send is retried once
  // on a fresh connection to the addresses found by Init; after that the
  // message is dropped, counted, and the failure logged at error level
  // ("syslog发送失败" + the reason) unless one was logged within the retry
  // interval. Over TCP the two tries together end within kTcpTimeBudget, a
  // message is written whole or, on a connection given up, not counted as
  // sent, and for the retry interval after a failure messages are dropped
  // and counted without trying, so that a server that is gone costs one
  // budget per interval, not one per message.
  // With a spool, a message that would be dropped goes to the spool instead
  // (and is counted only when even that fails), and while the spool holds
  // messages of this run a new one goes behind them: it is appended and the
  // spool delivered, oldest first, up to the first line the server does not
  // take. A line counts as delivered once it is written whole to the socket
  // (TCP) or sent as a datagram (UDP).
  void Send(std::string_view file, std::string_view result, std::string_view reason);

  // Logs at error level how many messages of the run were not delivered,
  // when any were: "syslog发送失败,共N条审计消息未送达". Counts from zero
  // again afterwards. With a spool, also how many went to the spool:
  // "syslog发送失败,共N条审计消息存入暂存文件 <path>".
  void Finish();

  bool filled() const { return filled_; }
  // Messages dropped since Init or the last Finish.
  std::size_t undelivered() const { return undelivered_; }
  // Messages put in the spool since Init or the last Finish.
  std::size_t spooled() const { return spooled_; }

 private:
  bool tcp() const { return options_.transport == config::SyslogTransportKind::kTcp; }
  // Connects the socket of the transport to address_.
  Status Connect(platform::TcpSocket::Deadline deadline);
  // Puts one line on the current socket; "" or the reason.
  Status Deliver(std::string_view json, platform::TcpSocket::Deadline deadline);
  Status DeliverLine(std::string_view line, platform::TcpSocket::Deadline deadline);
  std::string Line(std::string_view json) const;
  bool spooling() const { return !options_.spool.empty(); }
  // Appends `line` to the spool; counts it as dropped when that fails.
  void Spool(const std::string& line);
  // Connects when not connected and delivers the spool; what is not
  // delivered stays pending and starts the pause.
  void DeliverSpool();
  // Starts the pause after a failure and logs it, unless one was logged
  // within the retry interval.
  void NoteFailure(const Error& reason);
  void CloseSocket();
  // Counts a message that was not delivered and logs why, at most once per
  // retry interval.
  void Drop(const Error& reason);

  using Clock = std::chrono::steady_clock;

  bool filled_ = false;
  std::string address_;
  std::vector<platform::SocketAddress> addresses_;
  std::size_t undelivered_ = 0;
  std::size_t spooled_ = 0;
  // The spool may hold messages that must go before the next one.
  bool spool_pending_ = false;
  bool spool_error_logged_ = false;
  std::optional<Clock::time_point> quiet_until_;  // no try over TCP, no log line, before this
  WriterOptions options_;
  LineIdentity identity_;
  platform::UdpSocket socket_;
  platform::TcpSocket stream_;
};

}  // namespace qm::audit
