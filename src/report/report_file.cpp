/*
 * Builds the NDJSON summary line by hand. Small helpers append a key, or a key and its value, to a
 * growing string, and the last character decides whether a comma goes first. EncodeSummary writes
 * the members in a fixed order and adds the optional ones only when they are set. AppendSummary
 * encodes the summary, adds the line feed and passes the whole line to the platform's record
 * append in a single call.
 */
#include "report/report_file.h"

#include <cstdio>
#include <cstdlib>

#include "base/json_escape.h"
#include "base/timefmt.h"
#include "platform/platform.h"

namespace qm::report {

namespace {

// "2006-01-02T15:04:05.000+08:00" or "...Z".
std::string TimeWithMillis(WallClock::time_point t) { return Rfc3339(t, 3); }

// Members after the first of their object get a comma before them.
void Key(std::string& out, std::string_view key) {
  // Relies on `out` never being empty here: every object is opened with '{' before its first
  // member, and that brace is what suppresses the comma.
  out.append(out.back() == '{' ? "\"" : ",\"").append(key).append("\":");
}

void Text(std::string& out, std::string_view key, std::string_view value) {
  Key(out, key);
  AppendJsonString(out, value);
}

void Number(std::string& out, std::string_view key, long long value) {
  Key(out, key);
  out.append(std::to_string(value));
}

}  // namespace

std::string EncodeSummary(const BatchSummary& s) {
  std::string out = "{";
  Text(out, "command", s.command);
  Text(out, "host", s.host);
  Number(out, "pid", s.pid);
  Text(out, "start", TimeWithMillis(s.start));
  Text(out, "end", TimeWithMillis(s.end));
  Number(out, "elapsedMs", s.elapsed.count());
  Number(out, "selected", s.selected);
  Number(out, "succeeded", s.succeeded);
  Number(out, "failed", s.failed);
  // Written between "failed" and "failures", the order the header documents.
  if (s.skipped) Number(out, "skipped", *s.skipped);
  if (s.unsigned_count) Number(out, "unsigned", *s.unsigned_count);
  Key(out, "failures");
  out.append("[");
  for (std::size_t i = 0; i < s.failures.size(); ++i) {
    out.append(i == 0 ? "{" : ",{");
    Text(out, "path", s.failures[i].first);
    Text(out, "reason", s.failures[i].second);
    out.append("}");
  }
  out.append("]");
  // Keyed on the count rather than the list, so a verification run with no unsigned files still
  // writes an empty array.
  if (s.unsigned_count) {
    Key(out, "unsignedPaths");
    out.append("[");
    for (std::size_t i = 0; i < s.unsigned_paths.size(); ++i) {
      if (i > 0) out.append(",");
      AppendJsonString(out, s.unsigned_paths[i]);
    }
    out.append("]");
  }
  if (s.removed_paths) {
    // The count is derived from the list itself, so it always agrees with "removedPaths".
    Number(out, "removed", static_cast<long long>(s.removed_paths->size()));
    Key(out, "removedPaths");
    out.append("[");
    for (std::size_t i = 0; i < s.removed_paths->size(); ++i) {
      if (i > 0) out.append(",");
      AppendJsonString(out, (*s.removed_paths)[i]);
    }
    out.append("]");
  }
  Text(out, "dataFile", s.data_file);
  out.append("}");
  return out;
}

bool HadFailures(const BatchSummary& summary) {
  // A signing run has no unsigned count, so value_or(0) leaves only its failed files to decide.
  return summary.failed > 0 || summary.unsigned_count.value_or(0) > 0;
}

int ExitStatusFor(bool had_failures, int failure_exit_status) {
  // For example, (true, 3) gives 3, while (true, 0) and (false, 3) both give 0.
  return failure_exit_status != 0 && had_failures ? failure_exit_status : 0;
}

Status AppendSummary(const std::string& path, const BatchSummary& summary) {
  const std::string line = EncodeSummary(summary) + "\n";
  // The line feed is added before the call, so a single append carries the whole record.
  if (Status error = platform::AppendRecord(path, line, 0644)) return Error{"report file: " + error->text};
  return std::nullopt;
}

}  // namespace qm::report
