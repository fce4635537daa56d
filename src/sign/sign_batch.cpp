/*
 * Signs a list of paths in order, one request per file. The preparation of the next file runs
 * ahead on a HashAhead worker. Successful records are collected in path order and written to the
 * data file together, while failures go into a table for the final report. For the whole batch,
 * interrupts only set a flag, which is checked between files.
 */
#include <chrono>

#include "base/timefmt.h"
#include "platform/platform.h"
#include "report/report.h"
#include "sign/hash_ahead.h"
#include "sign/sign_actions.h"

namespace qm::sign {
namespace {

using Steady = std::chrono::steady_clock;

// While a batch runs, Ctrl-C and termination requests only raise a flag, so
// that the signatures already made can be recorded before the run ends.
class InterruptScope {
 public:
  InterruptScope() { platform::InstallInterruptHandler(); }
  ~InterruptScope() { platform::RestoreInterruptHandler(); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace

Status SignBatch(action::SignAction& sa, const config::SignVerifyConfig& cfg, const std::vector<std::string>& paths) {
  const auto total = static_cast<long long>(paths.size());
  InterruptScope interrupts;
  report::ProgressBar bar(total, "签名");
  // Only the first `recorded` entries are filled; the rest stay empty.
  std::vector<std::string> records(paths.size());
  std::size_t recorded = 0;
  report::FailureTable failures;
  long long failed = 0;
  const auto start = Steady::now();

  // The next path after `i` that will be sent to the service.
  const auto next_sent = [&](std::size_t i) {
    // This skips paths that will never be sent. For a, b (containing a TAB) and c, next_sent(0)
    // returns 2, so c is prepared while a is signed.
    while (++i < paths.size() && CheckRecordablePath(paths[i])) {
    }
    return i;
  };
  HashAhead ahead(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A file already started is finished before the interrupt is honoured.
    if (platform::InterruptRequested()) break;
    const std::string& path = paths[i];
    const std::string timestamp = Timestamp();
    Expected<std::string> signature = Error{};
    if (auto err = CheckRecordablePath(path)) {
      signature = *err;
    } else {
      signature = sa.GetSignResponse(cfg, ahead.Take(i, next_sent(i)));
    }
    if (!signature) {
      failures[path] = signature.error().text;
      ++failed;
      continue;
    }
    std::string record = SignatureRecord(timestamp, path, *signature);
    // The bar advances only on success; an error from it ends the batch at once.
    if (auto err = bar.Add()) return err;
    records[recorded++] = std::move(record);
  }

  if (platform::InterruptRequested()) {
    if (recorded > 0) sa.WriteToFile(cfg.DataFilePath, records);
    throw Stop("签名已中断，已记录" + std::to_string(recorded) + "个签名", platform::InterruptExitStatus());
  }
  // With no successes nothing is written. An empty list gives 0 < 0, so neither the write nor the
  // elapsed time happens.
  if (failed < total) {
    sa.WriteToFile(cfg.DataFilePath, records);
    report::PrintElapsed(Steady::now() - start);
  }
  sa.FormatOutput(total - failed, failed, failures);
  return std::nullopt;
}

}  // namespace qm::sign
