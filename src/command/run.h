#pragma once
// What one run of a command shares: the loaded configuration, the audit
// writer, the client of the signing service and the console. src/app builds
// it from the command line; the commands take it with their typed inputs.

#include <functional>
#include <string_view>

#include "audit/audit_writer.h"
#include "config/config.h"
#include "report/console.h"
#include "service/http_client.h"

namespace qm::command {

class Run {
 public:
  // Where the run's client comes from: asked for at the first round trip, so
  // that a run that sends nothing never sets one up.
  using ClientSource = std::function<service::HttpClient&()>;

  // The audit writer starts empty: only the commands that audit connect it.
  Run(config::SignVerifyConfig config, ClientSource client, report::Console& console);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const config::SignVerifyConfig& config() const { return config_; }
  audit::AuditWriter& audit() { return audit_; }
  service::HttpClient& client() { return client_(); }
  report::Console& console() { return console_; }

  // Connects the audit writer to the configured syslog address, logging
  // "syslog连接失败" + the error when that fails; the command goes on either way.
  void ConnectAudit();

  // Writes a command message to the console; a failed write changes nothing.
  void Print(std::string_view text) { (void)console_.Write(text); }

 private:
  const config::SignVerifyConfig config_;
  audit::AuditWriter audit_;
  ClientSource client_;
  report::Console& console_;
};

}  // namespace qm::command
