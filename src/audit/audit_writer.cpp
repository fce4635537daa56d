#include "audit/audit_writer.h"

#include "audit/address.h"
#include "base/json_escape.h"
#include "base/timefmt.h"
#include "logging/logger.h"

namespace qm::audit {

namespace {

// A value as it stands between the quotes of its JSON string.
std::string Escaped(std::string_view value) {
  std::string quoted;
  AppendJsonString(quoted, value);
  return quoted.substr(1, quoted.size() - 2);
}

// The length of the character of the escaped JSON text at `text[i]`: an
// escape (a backslash and a letter, or a backslash, u and four hex digits)
// or one UTF-8 sequence, which is all valid there.
std::size_t EscapedCharLength(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\\') return i + 1 < text.size() && text[i + 1] == 'u' ? 6 : 2;
  if (c < 0x80) return 1;
  if (c >= 0xF0) return 4;
  return c >= 0xE0 ? 3 : 2;
}

// The longest run of whole characters of the escaped `text` from its start
// that takes at most `room` bytes.
std::string_view CutEscaped(std::string_view text, std::size_t room) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + EscapedCharLength(text, end);
    if (next > room || next > text.size()) break;
    end = next;
  }
  return text.substr(0, end);
}

// The escaped `value` cut to at most `room` bytes, its mark included; the
// mark alone when not even that fits.
std::string CutValue(std::string_view escaped, std::size_t full_bytes, std::size_t room) {
  const std::string mark = CutMark(full_bytes);
  std::string out(CutEscaped(escaped, room > mark.size() ? room - mark.size() : 0));
  return out.append(mark);
}

}  // namespace

std::string EncodeSysMessage(const SysMessage& message) {
  return JsonObject({{"Time", message.Time}, {"File", message.File}, {"Result", message.Result}, {"Reason", message.Reason}});
}

std::string CutMark(std::size_t full_bytes) { return "…(已截断,共" + std::to_string(full_bytes) + "字节)"; }

std::string EncodeSysMessage(const SysMessage& message, std::size_t limit) {
  // Everything but the two values that may be cut, then the room they share.
  const std::size_t fixed = EncodeSysMessage({message.Time, "", message.Result, ""}).size();
  // A value's JSON text is never shorter than the value.
  if (fixed + message.File.size() + message.Reason.size() <= limit) {
    std::string whole = EncodeSysMessage(message);
    if (whole.size() <= limit) return whole;
  }
  const std::size_t room = limit > fixed ? limit - fixed : 0;
  // Only the head of a value can be kept, so only the head is escaped: a
  // reason of many megabytes costs no more than one that just does not fit.
  // The few bytes beyond `limit` complete a character that begins before it.
  const auto head = [limit](std::string_view value) { return value.substr(0, limit + 4); };
  const std::string file = Escaped(head(message.File));
  const std::string reason = Escaped(head(message.Reason));
  std::string reason_kept = reason;
  std::string file_kept = file;
  if (file.size() + CutMark(message.Reason.size()).size() <= room) {
    reason_kept = CutValue(reason, message.Reason.size(), room - file.size());
  } else {
    // The path alone leaves no room for the reason: only its mark stays, and
    // the path is cut too.
    if (!message.Reason.empty()) reason_kept = CutMark(message.Reason.size());
    file_kept = CutValue(file, message.File.size(), room > reason_kept.size() ? room - reason_kept.size() : 0);
  }
  std::string out = "{\"Time\":";
  AppendJsonString(out, message.Time);
  out.append(",\"File\":\"").append(file_kept).append("\",\"Result\":");
  AppendJsonString(out, message.Result);
  out.append(",\"Reason\":\"").append(reason_kept).append("\"}");
  return out;
}

WriterOptions OptionsFrom(const config::SignVerifyConfig& config) {
  WriterOptions options{config.SyslogFormat, config.SyslogFacility, config.SyslogTransport};
  options.spool = config.AuditSpool;
  return options;
}

Status AuditWriter::Init(const std::string& address, const WriterOptions& options) {
  if (address.empty()) return Error{",未配置syslog地址"};
  AuditWriter filled;
  filled.address_ = address;
  filled.options_ = options;
  const std::string dial = filled.tcp() ? "dial tcp: " : "dial udp: ";
  // The name is looked up here only: a reconnection during the run goes to
  // the same addresses, so a name server that is slow or gone never holds a
  // message, and the time budget covers the connection alone.
  Expected<HostPort> parts = SplitHostPort(address);
  if (!parts) return Error{dial + parts.error().text};
  Expected<std::vector<platform::SocketAddress>> addresses =
      options.resolve(parts->host, parts->port, filled.tcp() ? platform::SocketKind::kTcp : platform::SocketKind::kUdp);
  if (!addresses) return Error{dial + addresses.error().text};
  filled.addresses_ = std::move(*addresses);
  const auto deadline = std::chrono::steady_clock::now() + kTcpTimeBudget;
  Status unconnected = filled.Connect(deadline);
  if (unconnected && !options.spool.empty()) {
    // The messages of the run wait in the spool; the server is tried again
    // after the pause, as after any failed delivery.
    filled.CloseSocket();
    filled.quiet_until_ = Clock::now() + options.retry_interval;
    filled.spool_pending_ = true;
  } else if (unconnected) {
    return Error{dial + unconnected->text};
  }
  filled.identity_.priority = Priority(options.format, options.facility);
  filled.identity_.host = ChooseHostName(platform::HostName(),
                                         filled.tcp() ? filled.stream_.LocalAddress() : filled.socket_.LocalAddress());
  filled.identity_.pid = std::to_string(platform::ProcessId());
  filled.filled_ = true;
  *this = std::move(filled);
  if (unconnected) return Error{dial + unconnected->text};
  if (spooling()) DeliverSpool();
  return std::nullopt;
}

void AuditWriter::Send(std::string_view file, std::string_view result, std::string_view reason) {
  if (!filled_) return;
  const auto start = Clock::now();
  const bool paused = tcp() && quiet_until_ && start < *quiet_until_;
  if (paused && !spooling()) {
    ++undelivered_;
    return;
  }
  // The budget counts from the call, so that building a very long line is
  // part of it too.
  const auto deadline = start + kTcpTimeBudget;
  const std::size_t frame = FormatLine(options_.format, identity_, WallClock::now(), "").size();
  const std::string json = EncodeSysMessage({Timestamp(), std::string(file), std::string(result), std::string(reason)},
                                            kMaxLineBytes > frame ? kMaxLineBytes - frame : 0);
  if (paused) {
    Spool(Line(json));
    return;
  }
  if (spool_pending_) {
    // Behind the messages that are waiting, so that the server gets them in
    // the order they were sent.
    Spool(Line(json));
    DeliverSpool();
    return;
  }
  Status error = Deliver(json, deadline);
  if (!error) return;
  // A refused earlier datagram, a changed route or a restarted TCP server
  // breaks the socket itself; one fresh connection gets the message through
  // in those cases. The line is built anew so that it carries the time it
  // actually leaves.
  CloseSocket();
  if (!tcp() || Clock::now() < deadline) {
    error = Connect(deadline);
    if (!error) error = Deliver(json, deadline);
  }
  if (!error) return;
  // A stream given up may hold part of the line; the next try starts afresh.
  CloseSocket();
  if (spooling()) {
    // A line beyond what a server keeps (only a result of that size makes
    // one) would fail every later delivery too and hold the spool up.
    const std::string line = Line(json);
    if (line.size() <= kMaxLineBytes) {
      Spool(line);
      NoteFailure(*error);
      return;
    }
  }
  Drop(*error);
}

void AuditWriter::Drop(const Error& reason) {
  ++undelivered_;
  NoteFailure(reason);
}

void AuditWriter::NoteFailure(const Error& reason) {
  const auto now = Clock::now();
  if (quiet_until_ && now < *quiet_until_) return;
  quiet_until_ = now + options_.retry_interval;
  logging::LogError({"syslog发送失败", Error{std::string(tcp() ? "write tcp: " : "write udp: ") + reason.text}});
}

void AuditWriter::Finish() {
  if (spooled_ > 0) {
    logging::LogError({"syslog发送失败,共", static_cast<long long>(spooled_), "条审计消息存入暂存文件 " + options_.spool});
    spooled_ = 0;
  }
  if (undelivered_ == 0) return;
  logging::LogError({"syslog发送失败,共", static_cast<long long>(undelivered_), "条审计消息未送达"});
  undelivered_ = 0;
}

void AuditWriter::Spool(const std::string& line) {
  const Expected<std::size_t> dropped = AppendToSpool(options_.spool, line, options_.spool_cap);
  if (!dropped) {
    ++undelivered_;
    // Once a run: a spool that cannot be written fails every message alike.
    if (!spool_error_logged_) logging::LogError({"审计消息暂存失败", dropped.error()});
    spool_error_logged_ = true;
    return;
  }
  ++spooled_;
  spool_pending_ = true;
  if (*dropped > 0) {
    logging::LogError({"审计暂存文件超过上限,丢弃最早的", static_cast<long long>(*dropped), "条审计消息"});
  }
}

void AuditWriter::DeliverSpool() {
  if (!(tcp() ? stream_.is_open() : socket_.is_open())) {
    if (Status error = Connect(Clock::now() + kTcpTimeBudget)) {
      CloseSocket();
      NoteFailure(*error);
      return;
    }
  }
  // One reconnection per delivery of the spool, as one per message: a
  // restarted server costs that, a server that is gone no more.
  bool reconnected = false;
  const Expected<DrainResult> drained = DrainSpool(options_.spool, [&](std::string_view line) -> Status {
    Status error = DeliverLine(line, Clock::now() + kTcpTimeBudget);
    if (error && !reconnected) {
      reconnected = true;
      CloseSocket();
      const auto deadline = Clock::now() + kTcpTimeBudget;
      error = Connect(deadline);
      if (!error) error = DeliverLine(line, deadline);
    }
    return error;
  });
  if (!drained) {
    if (!spool_error_logged_) logging::LogError({"审计消息暂存失败", drained.error()});
    spool_error_logged_ = true;
    return;
  }
  if (drained->damaged > 0) {
    logging::LogError({"审计暂存文件中", static_cast<long long>(drained->damaged), "行已损坏,已丢弃"});
  }
  if (drained->delivered > 0) {
    logging::Log(logging::Level::kInfo, {"已补发暂存的审计消息", static_cast<long long>(drained->delivered), "条"});
  }
  spool_pending_ = drained->stopped.has_value();
  if (drained->stopped) {
    CloseSocket();
    NoteFailure(*drained->stopped);
  }
}

Status AuditWriter::Connect(platform::TcpSocket::Deadline deadline) {
  return tcp() ? stream_.Connect(addresses_, deadline) : socket_.Connect(addresses_);
}

std::string AuditWriter::Line(std::string_view json) const {
  return FormatLine(options_.format, identity_, WallClock::now(), json);
}

Status AuditWriter::Deliver(std::string_view json, platform::TcpSocket::Deadline deadline) {
  return DeliverLine(Line(json), deadline);
}

Status AuditWriter::DeliverLine(std::string_view line, platform::TcpSocket::Deadline deadline) {
  if (tcp()) {
    if (!stream_.is_open()) return Error{"not connected"};
    return stream_.SendAll(OctetCountedFrame(line), deadline);
  }
  if (!socket_.is_open()) return Error{"not connected"};
  return socket_.Send(line);
}

void AuditWriter::CloseSocket() {
  socket_.Close();
  stream_.Close();
}

}  // namespace qm::audit
