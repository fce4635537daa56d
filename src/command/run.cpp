/*
 * Keeps the totals of one command run and writes them out. Report takes each finished batch's
 * summary, adds it to the counts through Count, notes any failure and appends the summary to the
 * report file. NoteUnfinished adds only the counts. WriteMetrics turns those counts and the time
 * since construction into the metrics file. The destructor finishes the audit writer.
 */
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

report::Console& Run::BarConsole() {
  // With kAuto the bar reaches the console only when standard output is a terminal.
  switch (config_.Progress) {
    case config::ProgressMode::kAlways:
      return console_;
    case config::ProgressMode::kAuto:
      return platform::IsTerminal(platform::StandardStream::kOutput) ? console_ : report::NullConsole();
    case config::ProgressMode::kNever:
      break;
  }
  // Reached for kNever and for any value outside the listed cases.
  return report::NullConsole();
}

void Run::Count(const report::BatchSummary& summary) {
  selected_ += summary.selected;
  succeeded_ += summary.succeeded;
  failed_ += summary.failed;
  // unsigned_ stays empty until a summary carries an unsigned count, so a run that never verifies
  // writes none rather than zero. Counts of 2 then 3 give 5.
  if (summary.unsigned_count) unsigned_ = unsigned_.value_or(0) + *summary.unsigned_count;
}

void Run::WriteMetrics(bool completed) {
  if (config_.MetricsFile.empty()) return;
  report::RunMetrics metrics;
  metrics.command = command_;
  metrics.end = WallClock::now();
  metrics.duration = std::chrono::steady_clock::now() - start_;
  metrics.selected = selected_;
  metrics.succeeded = succeeded_;
  metrics.failed = failed_;
  metrics.unsigned_count = unsigned_;
  metrics.completed = completed;
  const Expected<int> dropped = report::WriteMetrics(config_.MetricsFile, metrics);
  if (!dropped) {
    logging::LogError({dropped.error()});
  } else if (*dropped > 0) {
    logging::LogError({"metrics file: " + config_.MetricsFile + ": left out " + std::to_string(*dropped) +
                       " unreadable lines"});
  }
}

void Run::Report(report::BatchSummary summary) {
  Count(summary);
  // Set before the report-file check, so the exit status sees failures even without a report file.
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
