#include "command/run.h"

#include <utility>

#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::command {

Run::Run(config::SignVerifyConfig config, ClientSource client, report::Console& console, std::string command)
    : config_(std::move(config)), client_(std::move(client)), console_(console), command_(std::move(command)) {}

// Also when the run stops on an error: the count of lost audit messages is
// most needed then.
Run::~Run() { audit_.Finish(); }

void Run::ConnectAudit() {
  if (auto err = audit_.Init(config_.SyslogAddress, audit::OptionsFrom(config_))) {
    logging::LogError({"syslog连接失败", *err});
  }
}

void Run::Report(report::BatchSummary summary) {
  if (report::HadFailures(summary)) had_failures_ = true;
  if (config_.ReportFile.empty()) return;
  summary.command = command_;
  summary.host = platform::HostName();
  summary.pid = platform::ProcessId();
  summary.data_file = config_.DataFilePath;
  summary.removed_paths = removed_paths_;
  if (Status error = report::AppendSummary(config_.ReportFile, summary)) logging::LogError({*error});
}

}  // namespace qm::command
