// The verification commands.
#include <chrono>

#include "command/commands.h"
#include "command/file_step.h"
#include "command/interrupt_scope.h"
#include "command/parallel_batch.h"
#include "command/seal.h"
#include "command/selection_frame.h"
#include "datafile/data_file.h"
#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::command {

namespace {

using service::Operation;
using Steady = std::chrono::steady_clock;

}  // namespace

// Looks `paths` up in the data file and verifies every file that has a
// record.
Status VerifyBatch(Run& run, const std::string& source, const std::vector<std::string>& paths) {
  // A broken seal does not stop the batch: it is audited and listed as the batch's first failure.
  const std::optional<std::string> seal_failure = CheckSeal(run);
  // The lookup splits `paths` into those with a record, which are verified, and those without,
  // which are only reported.
  auto lookup = datafile::GetDataFromFile(run.config().DataFilePath, paths);
  if (!lookup) {
    logging::LogError({"获取签名数据失败", lookup.error()});
    return lookup.error();
  }
  run.Print(datafile::UnsignedText(lookup->unsigned_paths));
  // The count excludes files without a record.
  run.Print(source + " 文件夹内需要验签的文件有" + std::to_string(lookup->records.size()) + "个\n");
  // There are no earlier failures to carry into a directory or list batch.
  return VerifyRecords(run, lookup->records, std::move(lookup->unsigned_paths), {}, seal_failure);
}

// Ctrl-C or a termination request ends the batch after the replies already
// asked for have been judged and audited.
Status VerifyRecords(Run& run, const datafile::RecordTable& records, std::vector<std::string> unsigned_paths,
                     const std::unordered_map<std::string, std::string>& failed_before,
                     const std::optional<std::string>& seal_failure) {
  InterruptScope interrupts;
  // The batch total counts only recorded files; the unsigned paths go to its report.
  Batch batch(run, Operation::kVerify, static_cast<long long>(records.size()), std::move(unsigned_paths));
  if (seal_failure) {
    AuditSealFailure(run, *seal_failure);
    batch.FailFirst(run.config().DataFilePath, *seal_failure);
  }
  if (WantsParallel(run)) {
    batch.SettleLater();
    std::vector<BatchFile> files;
    files.reserve(records.size());
    // `order` is a record's position in the table, and earlier failures take their position too,
    // so parallel results settle in table order.
    std::size_t order = 0;
    for (const auto& [path, signature] : records) {
      if (const auto failed = failed_before.find(path); failed != failed_before.end()) {
        // A file that failed before is counted as failed without a new round trip.
        batch.Fail(order++, path, failed->second);
        continue;
      }
      files.push_back(BatchFile{order++, path, signature});
    }
    Status err = RunParallel(run, batch, Operation::kVerify, std::move(files));
    // The results are settled before any error returns, so those already judged still reach the
    // report.
    batch.Settle();
    if (err) return err;
  } else {
    for (const auto& [path, signature] : records) {
      // Checked before each file, so an interrupt ends the batch after the file in hand.
      if (platform::InterruptRequested()) break;
      if (const auto failed = failed_before.find(path); failed != failed_before.end()) {
        batch.Fail(path, failed->second);
        continue;
      }
      // An error returns at once, without `Finish`.
      if (auto err = batch.Step(service::Prepare(path), signature, "")) return err;
    }
  }
  // This is reached by both branches, so a parallel batch that was interrupted also ends with
  // Stop.
  if (platform::InterruptRequested()) throw Stop("验签已中断", platform::InterruptExitStatus());
  batch.Finish();
  return std::nullopt;
}

Status VerifyOne(Run& run, const std::string& given_path) {
  const std::string path = OneFilePath(run, given_path);
  // Every failure returns this one error, while the summary keeps the particular cause.
  const Error failed{path + "  验签失败"};
  OneFileSummary summary(run, Operation::kVerify, path);
  auto lookup = datafile::GetDataFromFile(run.config().DataFilePath, {path});
  if (!lookup) {
    summary.Failed(lookup.error().text);
    return failed;
  }
  run.Print(datafile::UnsignedText(lookup->unsigned_paths));
  // The time starts after the lookup, so the time to read the data file is not counted.
  const auto start = Steady::now();
  const auto found = lookup->records.find(path);
  if (found == lookup->records.end()) {
    // A file with no record fails verification.
    summary.Unsigned();
    return failed;
  }
  const service::Outcome outcome = RoundTripAndAudit(run, Operation::kVerify, service::Prepare(path), found->second);
  if (!outcome.succeeded()) {
    summary.Failed(outcome.error.text);
    return failed;
  }
  const auto elapsed = Steady::now() - start;
  ReportOneFile(run, Operation::kVerify, path, elapsed);
  summary.Succeeded(elapsed);
  return std::nullopt;
}

}  // namespace qm::command
