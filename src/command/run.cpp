#include "command/run.h"

#include <utility>

#include "logging/logger.h"

namespace qm::command {

Run::Run(config::SignVerifyConfig config, ClientSource client, report::Console& console)
    : config_(std::move(config)), client_(std::move(client)), console_(console) {}

void Run::ConnectAudit() {
  if (auto err = audit_.Init(config_.SyslogAddress)) logging::LogError({"syslog连接失败", *err});
}

}  // namespace qm::command
