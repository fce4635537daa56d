/*
 * Carries out and accounts for signing and verifying files. A Batch sends each prepared file
 * through the service round trip, audits the outcome, counts it and collects sign records and
 * skip-index entries with each file's place; Settle puts them back in selection order, Finish
 * prints the report and hands the summary to the run, and a Batch destroyed unfinished reports
 * partial counts. OneFileSummary builds the same summary for a single-file command. WordsFor
 * supplies the per-operation texts both use.
 */
#include "command/file_step.h"

#include <algorithm>
#include <utility>

#include "base/timefmt.h"
#include "command/skip_rule.h"
#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::command {

const Words& WordsFor(service::Operation operation) {
  static const Words kSign{"签名成功", "签名失败", "签名", report::kSignFailureHeader};
  static const Words kVerify{"验签成功", "验签失败", "验签", report::kVerifyFailureHeader};
  // Any operation other than kSign gets the verify words.
  return operation == service::Operation::kSign ? kSign : kVerify;
}

service::Outcome RoundTripAndAudit(Run& run, service::Operation operation, service::PreparedFile&& file,
                                   const std::string& signature) {
  const std::string path = file.path();
  // The path is copied into a local first because the file is moved into the round trip in this
  // same call.
  return AuditOutcome(run, operation, path,
                      service::RoundTrip(run.client(), run.config(), operation, std::move(file), signature));
}

service::Outcome AuditOutcome(Run& run, service::Operation operation, const std::string& path,
                              service::Outcome outcome) {
  if (outcome.succeeded() && operation == service::Operation::kSign) {
    // A signature the data file could not record turns a service success into a failure before
    // auditing, so the audit line and the counts both see a failure.
    if (Status unrecordable = datafile::CheckRecordableSignature(outcome.signature)) {
      outcome = service::Outcome{service::Outcome::Kind::kFailed, "", *unrecordable};
    }
  }
  // Outcomes not marked audited are returned without an audit line.
  if (outcome.audited()) {
    const Words& words = WordsFor(operation);
    if (outcome.succeeded()) {
      run.audit().Send(path, words.success, "");
    } else {
      run.audit().Send(path, words.failure, outcome.error.text);
    }
  }
  return outcome;
}

Batch::Batch(Run& run, service::Operation operation, long long total, std::vector<std::string> unsigned_paths)
    : run_(run),
      operation_(operation),
      total_(total),
      bar_(total, std::string(WordsFor(operation).bar), run.BarConsole()),
      start_(std::chrono::steady_clock::now()),
      wall_start_(WallClock::now()),
      unsigned_paths_(std::move(unsigned_paths)),
      skip_mode_(operation == service::Operation::kSign ? run.config().SkipUnchanged : config::SkipMode::kOff),
      indexing_(skip_mode_ != config::SkipMode::kOff) {}

Batch::~Batch() {
  if (finished_) return;
  try {
    report::BatchSummary summary = Summary(std::chrono::steady_clock::now() - start_);
    // Summary derives successes as total minus failures and skips, which would include files never
    // reached; the counter of actual successes replaces it.
    summary.succeeded = succeeded_;  // the files not reached yet are no successes
    run_.NoteUnfinished(summary);
  } catch (...) {  // out of memory while unwinding: the counts are only lost
  }
}

Status Batch::Step(service::PreparedFile&& file, const std::string& signature, const std::string& time) {
  const std::string path = file.path();
  FileFacts facts;
  // Facts are taken before the file is moved into the round trip.
  if (indexing_) facts = FileFacts::Of(file);
  service::Outcome outcome =
      service::RoundTrip(run_.client(), run_.config(), operation_, std::move(file), signature);
  // The order passed is the number of records collected so far.
  return Complete(records_.size(), path, time, std::move(outcome), facts);
}

Status Batch::Skip() {
  ++skipped_;
  constexpr long long kSkipsPerDrawing = 1024;
  // Skips are drawn on the bar in lumps of 1024: the 1024th skip adds 1024 at once, and a smaller
  // remainder is drawn by the next completed file.
  return ++undrawn_skips_ >= kSkipsPerDrawing ? DrawSkips() : std::nullopt;
}

Status Batch::DrawSkips() {
  if (undrawn_skips_ == 0) return std::nullopt;
  // exchange zeroes the pending count as it is handed to the bar, so no skip is drawn twice.
  return bar_.Add(std::exchange(undrawn_skips_, 0));
}

Status Batch::Complete(std::size_t order, const std::string& path, const std::string& time,
                       service::Outcome outcome, const FileFacts& facts) {
  outcome = AuditOutcome(run_, operation_, path, std::move(outcome));
  if (!outcome.succeeded()) {
    Fail(order, path, outcome.error.text);
    // A failed file is no error of the batch: the step returns nothing and the batch goes on.
    return std::nullopt;
  }
  ++succeeded_;
  if (operation_ == service::Operation::kSign) {
    // A file whose stamp could not be read gets no entry: it is signed again.
    if (indexing_ && facts.stamp && !facts.digest.empty()) {
      index_.push_back(datafile::IndexEntry{path, *facts.stamp, facts.digest, datafile::SignatureMark(outcome.signature)});
      index_order_.push_back(order);
    }
    records_.push_back(datafile::Record{time, path, std::move(outcome.signature)});
    record_order_.push_back(order);
  }
  // Pending skips are drawn before this file's own step.
  if (Status err = DrawSkips()) return err;
  return bar_.Add();
}

namespace {

// Puts `items` in the order of their files' places in the selection
// (`order`, one per item; equal places keep their order), and `order` with them.
template <typename T>
void SortBySelection(std::vector<T>& items, std::vector<std::size_t>& order) {
  // Sorts indexes rather than items so each item is moved once; order {2,0,1} gives by_order
  // {1,2,0}, and order becomes {0,1,2}.
  std::vector<std::size_t> by_order(items.size());
  for (std::size_t i = 0; i < by_order.size(); ++i) by_order[i] = i;
  std::stable_sort(by_order.begin(), by_order.end(), [&](std::size_t a, std::size_t b) { return order[a] < order[b]; });
  std::vector<T> ordered;
  ordered.reserve(items.size());
  for (std::size_t i : by_order) ordered.push_back(std::move(items[i]));
  items = std::move(ordered);
  std::sort(order.begin(), order.end());
}

}  // namespace

void Batch::Settle() {
  // The report lists failures in the order they were counted.
  std::stable_sort(late_failures_.begin(), late_failures_.end(),
                   [](const LateFailure& a, const LateFailure& b) { return a.order < b.order; });
  // A later failure of the same path overwrites an earlier one, so after the sort the failure with
  // the latest place is kept.
  for (LateFailure& failure : late_failures_) failures_[failure.path] = std::move(failure.reason);
  late_failures_.clear();

  SortBySelection(records_, record_order_);
  // In the same order, so that of a path signed twice the entry kept is that
  // of the record kept.
  SortBySelection(index_, index_order_);
}

void Batch::Fail(const std::string& path, const std::string& reason) {
  failures_[path] = reason;
  ++failed_;
}

void Batch::FailFirst(const std::string& path, const std::string& reason) {
  first_failures_.emplace_back(path, reason);
  // A failure found before the files are stepped adds to the selection too, so it counts in total_
  // as well as failed_.
  ++total_;
  ++failed_;
}

report::BatchSummary Batch::Summary(std::chrono::steady_clock::duration elapsed) const {
  report::BatchSummary summary;
  summary.start = wall_start_;
  summary.end = WallClock::now();
  summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  // Successes are derived: 10 selected, 2 failed and 3 skipped give 5.
  summary.succeeded = total_ - failed_ - skipped_;
  summary.failed = failed_;
  // skipped stays unset unless a skip mode is on.
  if (skip_mode_ != config::SkipMode::kOff) summary.skipped = skipped_;
  summary.selected = total_;
  // In the order FormatOutput walks the same table.
  summary.failures = first_failures_;
  for (const auto& [path, reason] : failures_) summary.failures.emplace_back(path, reason);
  if (operation_ == service::Operation::kVerify) {
    // Verify counts unsigned paths as selected too: 5 stepped plus 2 unsigned give 7 selected.
    summary.selected += static_cast<long long>(unsigned_paths_.size());
    summary.unsigned_count = static_cast<long long>(unsigned_paths_.size());
    summary.unsigned_paths = unsigned_paths_;
  }
  return summary;
}

void Batch::Fail(std::size_t order, const std::string& path, const std::string& reason) {
  // Without settle_later_ the failure is recorded at once; otherwise it waits, with its order, for
  // Settle.
  if (!settle_later_) return Fail(path, reason);
  late_failures_.push_back(LateFailure{order, path, reason});
  ++failed_;
}

void Batch::Finish() {
  finished_ = true;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  // Elapsed time is printed only when some file did not fail.
  if (failed_ < total_) report::PrintElapsed(elapsed, run_.console());
  const std::string skipped =
      skip_mode_ != config::SkipMode::kOff ? SkippedText(skip_mode_, skipped_) : std::string();
  report::FormatOutput(total_ - failed_ - skipped_, failed_, failures_, WordsFor(operation_).failure_header,
                       run_.console(), first_failures_, skipped);
  run_.Report(Summary(elapsed));
}

std::string OneFilePath(Run& run, const std::string& path) {
  run.ConnectAudit();
  // An empty path is logged but still formatted and returned.
  if (path.empty()) logging::LogError({"文件名不能为空"});
  return platform::FormatWindowsPath(path);
}

void ReportOneFile(Run& run, service::Operation operation, const std::string& path,
                   std::chrono::steady_clock::duration elapsed) {
  run.Print(path + " " + std::string(WordsFor(operation).success) + "\n");
  report::PrintElapsed(elapsed, run.console());
}

}  // namespace qm::command

namespace qm::command {

OneFileSummary::OneFileSummary(Run& run, service::Operation operation, std::string path)
    : run_(run),
      operation_(operation),
      path_(std::move(path)),
      start_(std::chrono::steady_clock::now()),
      wall_start_(WallClock::now()) {}

report::BatchSummary OneFileSummary::Start() const {
  report::BatchSummary summary;
  summary.start = wall_start_;
  summary.end = WallClock::now();
  // Start fills only the shared fields; each outcome method adds its own count, and Succeeded and
  // Skipped also replace the elapsed time.
  summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  summary.selected = 1;
  // unsigned_count is 0 rather than unset for verify, and skipped is 0 only when signing with a
  // skip mode, as Batch::Summary fills them.
  if (operation_ == service::Operation::kVerify) summary.unsigned_count = 0;
  if (operation_ == service::Operation::kSign && run_.config().SkipUnchanged != config::SkipMode::kOff) {
    summary.skipped = 0;
  }
  return summary;
}

void OneFileSummary::Succeeded(std::chrono::steady_clock::duration elapsed) {
  report::BatchSummary summary = Start();
  summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  summary.succeeded = 1;
  run_.Report(std::move(summary));
}

void OneFileSummary::Failed(const std::string& reason) {
  report::BatchSummary summary = Start();
  summary.failed = 1;
  summary.failures.emplace_back(path_, reason);
  run_.Report(std::move(summary));
}

void OneFileSummary::Skipped(std::chrono::steady_clock::duration elapsed) {
  report::BatchSummary summary = Start();
  summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  summary.skipped = 1;
  run_.Report(std::move(summary));
}

void OneFileSummary::Unsigned() {
  report::BatchSummary summary = Start();
  summary.unsigned_count = 1;
  summary.unsigned_paths.push_back(path_);
  run_.Report(std::move(summary));
}

}  // namespace qm::command
