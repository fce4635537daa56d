#include "audit/audit_writer.h"

#include "audit/address.h"
#include "base/json_escape.h"
#include "base/timefmt.h"

namespace qm::audit {

std::string EncodeSysMessage(const SysMessage& message) {
  return JsonObject({{"Time", message.Time}, {"File", message.File}, {"Result", message.Result}, {"Reason", message.Reason}});
}

WriterOptions OptionsFrom(const config::SignVerifyConfig& config) {
  return WriterOptions{config.SyslogFormat, config.SyslogFacility, config.SyslogTransport};
}

Status AuditWriter::Init(const std::string& address, const WriterOptions& options) {
  if (address.empty()) return Error{",未配置syslog地址"};
  AuditWriter filled;
  filled.address_ = address;
  filled.options_ = options;
  const auto deadline = std::chrono::steady_clock::now() + kTcpTimeBudget;
  if (Status error = filled.Connect(deadline)) {
    return Error{std::string(filled.tcp() ? "dial tcp: " : "dial udp: ") + error->text};
  }
  filled.identity_.priority = Priority(options.format, options.facility);
  filled.identity_.host = ChooseHostName(platform::HostName(),
                                         filled.tcp() ? filled.stream_.LocalAddress() : filled.socket_.LocalAddress());
  filled.identity_.pid = std::to_string(platform::ProcessId());
  filled.filled_ = true;
  *this = std::move(filled);
  return std::nullopt;
}

void AuditWriter::Send(std::string_view file, std::string_view result, std::string_view reason) {
  if (!filled_) return;
  // The budget counts from the call, so that building a very long line is
  // part of it too.
  const auto deadline = std::chrono::steady_clock::now() + kTcpTimeBudget;
  const std::string json = EncodeSysMessage({Timestamp(), std::string(file), std::string(result), std::string(reason)});
  if (!Deliver(json, deadline)) return;
  // A refused earlier datagram, a changed route or a restarted TCP server
  // breaks the socket itself; one fresh connection gets the message through
  // in those cases. The line is built anew so that it carries the time it
  // actually leaves.
  CloseSocket();
  if (tcp() && std::chrono::steady_clock::now() >= deadline) return;
  if (Connect(deadline)) return;
  (void)Deliver(json, deadline);
}

Status AuditWriter::Connect(platform::TcpSocket::Deadline deadline) {
  Expected<HostPort> parts = SplitHostPort(address_);
  if (!parts) return parts.error();
  return tcp() ? stream_.Connect(parts->host, parts->port, deadline) : socket_.Connect(parts->host, parts->port);
}

Status AuditWriter::Deliver(std::string_view json, platform::TcpSocket::Deadline deadline) {
  const std::string line = FormatLine(options_.format, identity_, WallClock::now(), json);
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
