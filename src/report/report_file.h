#pragma once
// The machine-readable batch report: one JSON object per run on one line of
// the file named by `reportFile` (NDJSON), for schedulers and log
// collectors. The printed report stays what people read; this one carries
// the same counts and failures in a form a program can parse.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace qm::report {

// What one command run did. Counts are of files; a verification run also
// has the unsigned ones (files with no record in the data file), which a
// signing run leaves as nullopt and empty.
struct BatchSummary {
  std::string command;  // the command's name as typed in full: "signDir", "verifyOne", ...
  std::string host;     // the computer's host name
  int pid = 0;
  WallClock::time_point start;
  WallClock::time_point end;
  std::chrono::milliseconds elapsed{0};  // as the elapsed-time line measured it
  long long selected = 0;
  long long succeeded = 0;
  long long failed = 0;
  std::optional<long long> unsigned_count;
  std::optional<long long> skipped;  // signing under `skipUnchanged`: files passed over
  std::vector<std::pair<std::string, std::string>> failures;  // path and reason, in the printed order
  std::vector<std::string> unsigned_paths;
  // verifySigned: the paths whose records its prune dropped, in file order.
  std::optional<std::vector<std::string>> removed_paths;
  std::string data_file;  // the data file's path as configured
};

// The summary as one compact JSON object without a line feed:
//   {"command":"signDir","host":"host01","pid":4242,
//    "start":"2026-12-17T04:10:00.123+08:00","end":"2026-12-17T04:10:02.456+08:00",
//    "elapsedMs":2333,"selected":3,"succeeded":2,"failed":1,
//    "failures":[{"path":"/srv/b.zip","reason":"..."}],"dataFile":"data/sign.txt"}
// A verification run adds "unsigned" after "failed" and "unsignedPaths"
// after "failures"; verifySigned adds "removed" (the count) and
// "removedPaths" before "dataFile"; a signing run under `skipUnchanged` adds
// "skipped" after "failed". Times are local, RFC 3339 with milliseconds; strings
// are escaped as in the audit messages, so the line holds no raw line break.
std::string EncodeSummary(const BatchSummary& summary);

// Whether the run counts as partly failed: a file failed, or, verifying, a
// file had no signature.
bool HadFailures(const BatchSummary& summary);

// The exit status of a run whose command returned normally: the configured
// `failureExitStatus` when it is set (not 0) and the run had failures (any
// of its batches, HadFailures), 0 otherwise. Errors, stops and interrupts
// keep their own statuses.
int ExitStatusFor(bool had_failures, int failure_exit_status);

// Appends EncodeSummary(summary) and a line feed to the file `path`,
// creating it with mode 0644 (less the umask). Two runs appending at once
// give two whole lines. A failure comes back as an Error
// ("report file: <operation> <path>: <reason>") for the caller to log; the
// file is left as it was.
Status AppendSummary(const std::string& path, const BatchSummary& summary);

}  // namespace qm::report
