#pragma once
// What one run of a command shares: the loaded configuration, the audit
// writer, the client of the signing service and the console. src/app builds
// it from the command line; the commands take it with their typed inputs.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "audit/audit_writer.h"
#include "config/config.h"
#include "report/console.h"
#include "report/metrics_file.h"
#include "report/report_file.h"
#include "service/http_client.h"

namespace qm::command {

class Run {
 public:
  // Where the run's client comes from: asked for at the first round trip, so
  // that a run that sends nothing never sets one up.
  using ClientSource = std::function<service::HttpClient&()>;

  // The audit writer starts empty: only the commands that audit connect it.
  // `command` is the command's full name, as the report file names it.
  Run(config::SignVerifyConfig config, ClientSource client, report::Console& console, std::string command = "");
  // Logs how many audit messages of the run were not delivered, if any.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const config::SignVerifyConfig& config() const { return config_; }
  audit::AuditWriter& audit() { return audit_; }
  service::HttpClient& client() { return client_(); }
  report::Console& console() { return console_; }

  // Where a batch draws its progress bar: the console, or nowhere when
  // `progress` is never, or auto and standard output reaches no terminal.
  report::Console& BarConsole();

  // Connects the audit writer to the configured syslog address, logging
  // "syslog连接失败" + the error when that fails; the command goes on either way.
  void ConnectAudit();

  // Writes a command message to the console; a failed write changes nothing.
  void Print(std::string_view text) { (void)console_.Write(text); }

  // Takes the summary of a batch, or of a one-file command, that ran to its
  // end (after its report was printed): counts its failures for the exit
  // status and, with `reportFile` configured, appends it to that file as one
  // line. Fills in the command, host, process id and data file. A line that
  // cannot be written is logged at error level and changes nothing else.
  void Report(report::BatchSummary summary);

  // The records a prune of this run dropped, for the report file's line.
  void NoteRemoved(std::vector<std::string> paths) { removed_paths_ = std::move(paths); }

  // Counts, for `metricsFile` only, what a batch that ended early (an error,
  // an interrupt) did before it ended.
  void NoteUnfinished(const report::BatchSummary& summary) { Count(summary); }

  // With `metricsFile` configured, replaces this command's series there
  // with the run's counts so far, its duration since the run was built and
  // `completed`; a file that cannot be written is logged at error level.
  void WriteMetrics(bool completed);

  // Counts a batch that ended on an error as failed, where the command goes
  // on regardless (an entry of the configuration-driven directory form).
  void NoteFailedBatch() { had_failures_ = true; }

  // Whether a batch of the run had a failed file or, verifying, a file
  // without a record, or ended on an error it went on after.
  bool had_failures() const { return had_failures_; }

 private:
  const config::SignVerifyConfig config_;
  audit::AuditWriter audit_;
  ClientSource client_;
  report::Console& console_;
  void Count(const report::BatchSummary& summary);

  const std::string command_;
  bool had_failures_ = false;
  std::optional<std::vector<std::string>> removed_paths_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  long long selected_ = 0, succeeded_ = 0, failed_ = 0;
  std::optional<long long> unsigned_;
};

}  // namespace qm::command
