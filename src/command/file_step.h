#pragma once
// Where one file's work happens, for every command: the round trip with the
// signing service, its audit message, its record and the progress bar.
// Prepare (service/prepared_file.h) opens, checks and digests the file
// first; a batch may do that ahead on another thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "command/run.h"
#include "datafile/data_file.h"
#include "datafile/state_index.h"
#include "report/report.h"
#include "service/prepared_file.h"
#include "service/round_trip.h"

namespace qm::command {

// What a command says of each operation.
struct Words {
  std::string_view success;         // "签名成功": the audit result and the one-file message
  std::string_view failure;         // "签名失败"
  std::string_view bar;             // the bar's description
  std::string_view failure_header;  // the report's heading of failed files
};
const Words& WordsFor(service::Operation operation);

// The round trip of `file` (verifying against `signature`), then its audit
// message ("签名成功" / "签名失败" and the reason) unless the file was refused.
// A signature that a record cannot hold fails the signing before the audit.
service::Outcome RoundTripAndAudit(Run& run, service::Operation operation, service::PreparedFile&& file,
                                   const std::string& signature);

// The end of every round trip of `path`, however it was sent: a signature
// that a record cannot hold fails the signing, then the audit message unless
// the file was refused.
service::Outcome AuditOutcome(Run& run, service::Operation operation, const std::string& path,
                              service::Outcome outcome);

// What the side index keeps of a file being signed, taken from it before its
// round trip: the digest sent and the stamp read before the digest.
struct FileFacts {
  std::string digest;
  std::optional<platform::FileStamp> stamp;
  static FileFacts Of(const service::PreparedFile& file) { return FileFacts{file.digest(), file.stamp()}; }
};

// The frame of a batch: the bar, the failures, the records of the signatures
// made, the elapsed time, the report and the summary the run takes.
class Batch {
 public:
  // `unsigned_paths`: verifying, the selected files without a record, which
  // the batch does not see but its summary counts.
  Batch(Run& run, service::Operation operation, long long total, std::vector<std::string> unsigned_paths = {});
  // A batch that did not reach Finish hands the run what it did so far
  // (Run::NoteUnfinished).
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // One file: RoundTripAndAudit, then its record (a signing batch) made at
  // `time`, then the bar. Errors only when the bar cannot be drawn; the
  // record is kept then. A signing batch takes `time` when the file's turn
  // comes, before its digest, which may take seconds; verifying makes no
  // record and passes "".
  Status Step(service::PreparedFile&& file, const std::string& signature, const std::string& time);

  // Finishes the file `path` from the outcome of its round trip: the audit
  // message (AuditOutcome), then its failure or its record (made at `time`),
  // then the bar. Step and the parallel batch both end every file here.
  // `order` is the file's place in the selection (see OrderRecords).
  // `facts`: signing, what the side index keeps of the file (with
  // `skipUnchanged` set).
  Status Complete(std::size_t order, const std::string& path, const std::string& time, service::Outcome outcome,
                  const FileFacts& facts = {});

  // Counts a file passed over under `skipUnchanged`. The bar takes skipped
  // files in groups (see DrawSkips): drawing it for each of 200,000
  // unchanged files would cost more than deciding to skip them. Errors as
  // Complete does.
  Status Skip();
  // Advances the bar by the skipped files not yet drawn; the next Complete
  // does it too. Errors as Complete does.
  Status DrawSkips();

  // Counts a file that failed before any round trip.
  void Fail(const std::string& path, const std::string& reason);
  // Counts one more file, failed, that the report lists before all others:
  // the data file whose seal does not hold.
  void FailFirst(const std::string& path, const std::string& reason);
  // The same for the file at `order` in the selection.
  void Fail(std::size_t order, const std::string& path, const std::string& reason);

  // For a batch whose files complete out of order: from now on, failures and
  // records are kept with their file's place in the selection, and Settle
  // puts them in that order, so that the report and the data file are those
  // of a sequential batch with the same outcomes.
  void SettleLater() { settle_later_ = true; }
  void Settle();

  const std::vector<datafile::Record>& records() const { return records_; }
  // The side index's entries of the records, for the merge; null unless
  // `skipUnchanged` is set.
  const std::vector<datafile::IndexEntry>* index() const { return indexing_ ? &index_ : nullptr; }
  bool AnySucceeded() const { return failed_ + skipped_ < total_; }

  long long failed() const { return failed_; }
  const report::FailureTable& failures() const { return failures_; }

  // What the batch did so far, `elapsed` being its measured duration.
  report::BatchSummary Summary(std::chrono::steady_clock::duration elapsed) const;

  // The elapsed-time line when any file succeeded, then the report; then
  // hands the run its summary.
  void Finish();

 private:
  Run& run_;
  const service::Operation operation_;
  long long total_;
  report::ProgressBar bar_;
  const std::chrono::steady_clock::time_point start_;
  const WallClock::time_point wall_start_;
  const std::vector<std::string> unsigned_paths_;
  std::vector<datafile::Record> records_;
  std::vector<std::size_t> record_order_;  // per record, its file's place in the selection
  struct LateFailure {
    std::size_t order;
    std::string path;
    std::string reason;
  };
  bool settle_later_ = false;
  std::vector<LateFailure> late_failures_;
  report::FailureTable failures_;
  std::vector<std::pair<std::string, std::string>> first_failures_;
  long long failed_ = 0;
  long long succeeded_ = 0;  // files completed with success so far
  bool finished_ = false;
  const config::SkipMode skip_mode_;  // kOff unless a signing batch under `skipUnchanged`
  const bool indexing_;
  std::vector<datafile::IndexEntry> index_;
  std::vector<std::size_t> index_order_;
  long long skipped_ = 0;
  long long undrawn_skips_ = 0;
};

// Verifies every record of `records` in a batch whose summary also counts
// `unsigned_paths`; errors only when the bar cannot be drawn. The records of
// `failed_before` fail with the reason given there, without a round trip.
// A `seal_failure` (CheckSeal) is audited and counted as the data file
// failed, listed first.
Status VerifyRecords(Run& run, const datafile::RecordTable& records, std::vector<std::string> unsigned_paths = {},
                     const std::unordered_map<std::string, std::string>& failed_before = {},
                     const std::optional<std::string>& seal_failure = std::nullopt);

// The path a one-file command works on: the audit writer connected, an empty
// path logged ("文件名不能为空") and the drive letter upper-cased on Windows.
std::string OneFilePath(Run& run, const std::string& path);

// The last lines of a one-file command that succeeded: "<path> 签名成功" and the
// elapsed time.
void ReportOneFile(Run& run, service::Operation operation, const std::string& path,
                   std::chrono::steady_clock::duration elapsed);

// The summary of a one-file command for the run (Run::Report), begun when
// constructed: the command ends with exactly one of the three calls, also
// when it then returns an error.
class OneFileSummary {
 public:
  OneFileSummary(Run& run, service::Operation operation, std::string path);

  // `elapsed` as the elapsed-time line measured it.
  void Succeeded(std::chrono::steady_clock::duration elapsed);
  void Failed(const std::string& reason);
  // Passed over under `skipUnchanged`.
  void Skipped(std::chrono::steady_clock::duration elapsed);
  // Verifying: the data file holds no record of the file.
  void Unsigned();

 private:
  report::BatchSummary Start() const;

  Run& run_;
  const service::Operation operation_;
  const std::string path_;
  const std::chrono::steady_clock::time_point start_;
  const WallClock::time_point wall_start_;
};

}  // namespace qm::command
