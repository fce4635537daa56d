#pragma once
// The last run of each command as gauges in the text format that a
// Prometheus node exporter's textfile collector reads: monitoring then sees
// a nightly run that failed, stopped early or never came, without parsing
// the printed report.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

namespace qm::report {

// What one run of a command did, over all its batches.
struct RunMetrics {
  std::string command;  // the command's full name: the `command` label
  WallClock::time_point end;
  std::chrono::steady_clock::duration duration{0};
  long long selected = 0;
  long long succeeded = 0;
  long long failed = 0;
  std::optional<long long> unsigned_count;  // verifying only: files without a record
  bool completed = false;                   // the command ran to its end
};

struct MergedMetrics {
  std::string text;
  int dropped_lines = 0;  // lines of `existing` that were no series of ours
};

// The whole file after `run`: the series of `run.command` replaced, those of
// the other commands kept from `existing` (the file's current text), each
// family with its HELP and TYPE lines and its samples ordered by command.
// Comment lines are written anew; every other line of `existing` that is not
// one sample of a known family with one `command` label and a number is left
// out and counted, so that a damaged file never stops the new one from being
// readable.
MergedMetrics MergeMetrics(std::string_view existing, const RunMetrics& run);

// Replaces the file `path` (a symbolic link's target, as the data file) with
// MergeMetrics of its current text: under an exclusive lock on `path`.lock,
// through a temporary file beside it that is flushed to stable storage and
// renamed over it, so that a reader and a concurrent run only ever see a
// whole file. A new file gets mode 0644 (readable by the exporter's user
// under any umask); an existing one keeps its mode. Returns the number of
// lines left out (MergedMetrics), or "metrics file: <operation> <file>:
// <reason>"; a file that exists but cannot be read is left as it is.
Expected<int> WriteMetrics(const std::string& path, const RunMetrics& run);

}  // namespace qm::report
