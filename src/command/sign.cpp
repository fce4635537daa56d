// The signing commands.
#include <chrono>

#include "base/timefmt.h"
#include "command/commands.h"
#include "command/file_step.h"
#include "command/hash_ahead.h"
#include "command/interrupt_scope.h"
#include "command/parallel_batch.h"
#include "command/seal.h"
#include "command/selection_frame.h"
#include "command/skip_rule.h"
#include "datafile/data_file.h"
#include "platform/platform.h"

namespace qm::command {

namespace {

using service::Operation;
using Steady = std::chrono::steady_clock;

}  // namespace

// Signs `paths` one after another (several at once with `concurrency` above
// 1, see parallel_batch.h), merges the records of the successful files into
// the data file in one write, and prints the bar, the elapsed time and the
// report. Ctrl-C or a termination request ends the batch after
// the current file; so does a bar that cannot be drawn. Either way the
// records made so far are merged first.
Status SignBatch(Run& run, const std::string&, const std::vector<std::string>& paths, const SkipRule& skip) {
  const std::string& data_file = run.config().DataFilePath;
  // Found out now rather than after the batch, when the signatures are made.
  if (!paths.empty()) datafile::CheckWritable(data_file);
  DataFileSeal seal(run);
  InterruptScope interrupts;
  Batch batch(run, Operation::kSign, static_cast<long long>(paths.size()));
  const auto merge = [&] { datafile::WriteToFile(data_file, batch.records(), seal.get(), batch.index()); };

  // Under `skipUnchanged`, the files passed over without being read.
  const std::vector<char> unread = skip.UnreadOf(paths);
  const auto skips_digested = [&](const service::PreparedFile& file) { return skip.SkipsDigested(file); };

  // The next path after `i` that will be sent to the service.
  const auto next_sent = [&](std::size_t i) {
    while (++i < paths.size() && (unread[i] || datafile::CheckRecordablePath(paths[i]))) {
    }
    return i;
  };
  // Called before the digest-ahead worker is joined: its digest stops
  // within a block, but a read from a slow disk may still hang.
  const auto stop_if_interrupted = [&] {
    if (!platform::InterruptRequested()) return;
    const std::size_t recorded = batch.records().size();
    if (recorded > 0) merge();
    throw Stop("签名已中断，已记录" + std::to_string(recorded) + "个签名", platform::InterruptExitStatus());
  };
  if (WantsParallel(run)) {
    batch.SettleLater();
    std::vector<BatchFile> files;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (auto err = datafile::CheckRecordablePath(paths[i])) {
        batch.Fail(i, paths[i], err->text);
        continue;
      }
      if (unread[i]) {
        if (auto err = batch.Skip()) return err;
        continue;
      }
      files.push_back(BatchFile{i, paths[i], ""});
    }
    Status err = RunParallel(run, batch, Operation::kSign, std::move(files),
                             skip.active() ? skips_digested : std::function<bool(const service::PreparedFile&)>());
    batch.Settle();
    if (err) {
      merge();
      return err;
    }
  } else {
    HashAhead ahead(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (platform::InterruptRequested()) break;
      if (auto err = datafile::CheckRecordablePath(paths[i])) {
        batch.Fail(paths[i], err->text);
        continue;
      }
      // Files already signed were audited as such: they must not go unrecorded.
      if (unread[i]) {
        if (auto err = batch.Skip()) {
          merge();
          return err;
        }
        continue;
      }
      // The file's turn: its record's time, before its digest is waited for
      // (formatted only for a file that is not passed over).
      const auto turn = WallClock::now();
      service::PreparedFile file = ahead.Take(i, next_sent(i));
      if (platform::InterruptRequested()) break;  // nothing new goes out; its digest may be given up
      Status err =
          skips_digested(file) ? (file.Close(), batch.Skip()) : batch.Step(std::move(file), "", Timestamp(turn));
      if (err) {
        merge();
        return err;
      }
    }
    stop_if_interrupted();
  }

  stop_if_interrupted();
  if (auto err = batch.DrawSkips()) {
    merge();
    return err;
  }
  if (batch.AnySucceeded()) merge();
  batch.Finish();
  return std::nullopt;
}

Status SignOne(Run& run, const std::string& given_path) {
  const std::string path = OneFilePath(run, given_path);
  datafile::CheckWritable(run.config().DataFilePath);
  const auto start = Steady::now();
  OneFileSummary summary(run, Operation::kSign, path);
  if (auto err = datafile::CheckRecordablePath(path)) {
    summary.Failed(err->text);
    return err;
  }
  const SkipRule skip(run.config(), true);
  const auto skipped = [&] {
    run.Print(path + " 未变更，跳过签名\n");
    const auto elapsed = Steady::now() - start;
    report::PrintElapsed(elapsed, run.console());
    summary.Skipped(elapsed);
    return std::nullopt;
  };
  if (skip.SkipsUnread(path)) return skipped();
  service::PreparedFile file = service::Prepare(path);
  if (skip.SkipsDigested(file)) {
    file.Close();
    return skipped();
  }
  const FileFacts facts = FileFacts::Of(file);
  service::Outcome outcome = RoundTripAndAudit(run, Operation::kSign, std::move(file), "");
  if (!outcome.succeeded()) {
    summary.Failed(outcome.error.text);
    return outcome.error;
  }
  std::vector<datafile::IndexEntry> index;
  if (run.config().SkipUnchanged != config::SkipMode::kOff && facts.stamp) {
    index.push_back(datafile::IndexEntry{path, *facts.stamp, facts.digest, datafile::SignatureMark(outcome.signature)});
  }
  DataFileSeal seal(run);
  datafile::WriteToFile(run.config().DataFilePath, {datafile::Record{Timestamp(), path, outcome.signature}},
                        seal.get(), run.config().SkipUnchanged != config::SkipMode::kOff ? &index : nullptr);
  const auto elapsed = Steady::now() - start;
  ReportOneFile(run, Operation::kSign, path, elapsed);
  summary.Succeeded(elapsed);
  return std::nullopt;
}

}  // namespace qm::command
