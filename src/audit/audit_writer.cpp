#include "audit/audit_writer.h"

#include "audit/address.h"
#include "base/json_escape.h"
#include "base/timefmt.h"

namespace qm::audit {

namespace {

constexpr std::string_view kPriority = "6";  // facility 0 (kernel), severity 6 (informational)
constexpr std::string_view kTag = "signInfo";

}  // namespace

std::string EncodeSysMessage(const SysMessage& message) {
  return JsonObject({{"Time", message.Time}, {"File", message.File}, {"Result", message.Result}, {"Reason", message.Reason}});
}

Status AuditWriter::Init(const std::string& address) {
  if (address.empty()) return Error{",未配置syslog地址"};
  AuditWriter filled;
  filled.address_ = address;
  if (Status error = filled.Connect()) return Error{"dial udp: " + error->text};
  filled.host_name_ = ChooseHostName(platform::HostName(), filled.socket_.LocalAddress());
  filled.pid_ = std::to_string(platform::ProcessId());
  filled.filled_ = true;
  *this = std::move(filled);
  return std::nullopt;
}

void AuditWriter::Send(std::string_view file, std::string_view result, std::string_view reason) {
  if (!filled_) return;
  const std::string content =
      EncodeSysMessage({Timestamp(), std::string(file), std::string(result), std::string(reason)}) + "\n";
  if (socket_.is_open() && !socket_.Send(Line(content))) return;
  // A refused earlier datagram or a changed route can break the socket
  // itself; one fresh connection gets the message through in those cases.
  socket_.Close();
  if (Connect()) return;
  (void)socket_.Send(Line(content));
}

Status AuditWriter::Connect() {
  Expected<HostPort> parts = SplitHostPort(address_);
  if (!parts) return parts.error();
  return socket_.Connect(parts->host, parts->port);
}

std::string AuditWriter::Line(std::string_view content) const {
  std::string line;
  line.reserve(64 + host_name_.size() + content.size());
  line.append("<").append(kPriority).append("> ").append(Rfc3339()).append(" ");
  line.append(host_name_).append(" ").append(kTag).append("[").append(pid_).append("]: ");
  line.append(content);
  return line;
}

}  // namespace qm::audit
