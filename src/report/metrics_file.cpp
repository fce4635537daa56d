/*
 * Maintains a metrics file in the HELP/TYPE/sample text format used by Prometheus, holding one
 * gauge sample per command in each family. MergeMetrics parses the existing text, keeps the
 * samples it recognises, sets or removes this run's command in each family, and regenerates the
 * whole file in family order. WriteMetrics serialises writers with a lock file, then reads, merges
 * and puts the new text in place through a temporary file. Lines it cannot parse are dropped and
 * counted.
 */
#include "report/metrics_file.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/platform.h"

namespace qm::report {

namespace {

struct Family {
  std::string_view name;
  std::string_view help;
};

// In the order the file lists them.
constexpr Family kFamilies[] = {
    {"quillmark_last_run_end_timestamp_seconds",
     "When the last run of the command ended, in seconds since 1970-01-01 UTC."},
    {"quillmark_last_run_duration_seconds", "How long the last run of the command took."},
    {"quillmark_last_run_completed",
     "1 when the last run of the command ran to its end, 0 when an error or an interrupt ended it early."},
    {"quillmark_last_run_selected_files", "Files the last run of the command selected."},
    {"quillmark_last_run_succeeded_files", "Files the last run of the command signed or verified."},
    {"quillmark_last_run_failed_files", "Files whose signing or verification failed in the last run of the command."},
    {"quillmark_last_run_unsigned_files",
     "Files the last run of a verification command found without a signature record."},
};
// The Samples array and the values array in MergeMetrics are indexed in parallel with kFamilies.
constexpr std::size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// Per family, command label -> value text.
using Samples = std::map<std::string, std::string, std::less<>>;

// Three decimals, so 1.23456 becomes "1.235".
std::string Fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Command labels are limited to ASCII letters, digits and underscore, so they are written back
// inside quotes without escaping.
bool IsCommandName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// A number is text that strtod consumes entirely: "12" and "1.5e3" pass, "12 " fails on its
// trailing space.
bool IsNumber(std::string_view s) {
  if (s.empty()) return false;
  const std::string text(s);
  char* end = nullptr;
  (void)std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// Reads `name{command="X"} value` into its family's samples; false for any
// other line.
bool ReadSample(std::string_view line, Samples (&families)[kFamilyCount]) {
  // For `quillmark_last_run_completed{command="sign"} 1`, the name is everything before
  // `{command="`, the command is "sign", and the value is everything after `"} `. A later
  // duplicate line replaces an earlier one.
  constexpr std::string_view kLabel = "{command=\"";
  const std::size_t open = line.find(kLabel);
  if (open == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, open);
  std::size_t family = 0;
  while (family < kFamilyCount && kFamilies[family].name != name) ++family;
  if (family == kFamilyCount) return false;
  const std::string_view rest = line.substr(open + kLabel.size());
  const std::size_t close = rest.find("\"} ");
  if (close == std::string_view::npos) return false;
  const std::string_view command = rest.substr(0, close);
  const std::string_view value = rest.substr(close + 3);
  if (!IsCommandName(command) || !IsNumber(value)) return false;
  families[family].insert_or_assign(std::string(command), std::string(value));
  return true;
}

}  // namespace

MergedMetrics MergeMetrics(std::string_view existing, const RunMetrics& run) {
  MergedMetrics merged;
  Samples families[kFamilyCount];
  while (!existing.empty()) {
    const std::size_t eol = existing.find('\n');
    std::string_view line = existing.substr(0, eol);
    existing.remove_prefix(eol == std::string_view::npos ? existing.size() : eol + 1);
    // Strips a trailing CR so that CRLF files parse too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comment and blank lines are regenerated and are not counted as dropped.
    if (line.empty() || line.front() == '#') continue;
    if (!ReadSample(line, families)) ++merged.dropped_lines;
  }

  // Times become fractional seconds since the clock's epoch.
  const double end = std::chrono::duration<double>(run.end.time_since_epoch()).count();
  const double duration = std::chrono::duration<double>(run.duration).count();
  // The order must match kFamilies. The unsigned-files value is empty unless the run counted it.
  const std::optional<std::string> values[kFamilyCount] = {
      Fixed3(end),
      Fixed3(duration),
      run.completed ? "1" : "0",
      std::to_string(run.selected),
      std::to_string(run.succeeded),
      std::to_string(run.failed),
      run.unsigned_count ? std::optional<std::string>(std::to_string(*run.unsigned_count)) : std::nullopt,
  };
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (values[i]) {
      families[i].insert_or_assign(run.command, *values[i]);
    } else if (const auto old = families[i].find(run.command); old != families[i].end()) {
      families[i].erase(old);  // of an earlier run; this one has no such count
    }
  }

  // A family with no samples is left out entirely, HELP and TYPE lines included. The map writes
  // samples sorted by command name.
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (families[i].empty()) continue;
    const Family& family = kFamilies[i];
    merged.text.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
    merged.text.append("# TYPE ").append(family.name).append(" gauge\n");
    for (const auto& [command, value] : families[i]) {
      merged.text.append(family.name).append("{command=\"").append(command).append("\"} ").append(value).append("\n");
    }
  }
  return merged;
}

namespace {

Error Failed(std::string_view operation, const std::string& file, const std::string& reason) {
  return Error{"metrics file: " + std::string(operation) + " " + file + ": " + reason};
}

// The file's text, "" when it does not exist.
Expected<std::string> ReadWhole(const std::string& path) {
  Expected<std::string> text = platform::ReadWholeFile(path);
  // A failed read counts as an empty file only when QueryPath says the path does not exist. Any
  // other failure is returned.
  if (!text && platform::QueryPath(path) == platform::PathState::kNotFound) return std::string();
  if (!text) return Error{"metrics file: " + text.error().text};
  return text;
}

}  // namespace

Expected<int> WriteMetrics(const std::string& path, const RunMetrics& run) {
  // The lock name, the temporary name and the replace all derive from the resolved path.
  const std::string target = platform::ResolveLink(path);
  const std::string lock_path = target + ".lock";
  // `lock` is held through the read, merge and replace, so concurrent runs do not overwrite each
  // other's samples.
  const Expected<platform::FileLock> lock = platform::FileLock::Acquire(lock_path);
  if (!lock) return Failed("open", lock_path, lock.error().text);

  const Expected<std::string> existing = ReadWhole(target);
  if (!existing) return existing.error();
  const MergedMetrics merged = MergeMetrics(*existing, run);

  // Only the holder of the lock writes this name: a leftover of a run that
  // was killed is simply overwritten. It does not end in .prom, so the
  // collector never reads it half-written.
  const std::string temp = target + ".tmp-" + std::to_string(platform::ProcessId());
  if (Status error = platform::WriteAndReplace(temp, target, merged.text, platform::FilePermissions(target, 0644))) {
    return Error{"metrics file: " + error->text};
  }
  // On success it returns how many lines of the old file were dropped as unrecognised.
  return merged.dropped_lines;
}

}  // namespace qm::report
