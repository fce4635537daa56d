// GetSignedInfo and GetAllSignedFile: the operations on the data file that
// the commands hold open.
#include <string_view>

#include "base/line_reader.h"
#include "datafile/data_file.h"
#include "datafile/record_line.h"
#include "datafile/replace.h"
#include "datafile/state_index.h"
#include "platform/platform.h"

namespace qm::datafile {

namespace {

// The records dropped, and the table of those that stay.
struct PruneResult {
  std::vector<std::string> removed;
  std::vector<std::string> unreachable;
  std::vector<std::string> missing;
  RecordTable table;
};

// Reads `file` and writes the lines that stay to `out`, each with an LF.
Expected<PruneResult> Prune(DataFileHandle& file, bool drop_missing, internal::Replacement& out) {
  PruneResult result;
  LineReader reader(file.file(), internal::kReadBuffer);
  std::string_view line;
  LineReader::Result status;
  while ((status = reader.Next(line)) == LineReader::Result::kLine) {
    if (line.empty()) continue;
    internal::RecordFields fields;
    if (internal::SplitRecord(line, &fields)) {
      const platform::PathState state = platform::QueryPath(std::string(fields.path));
      if (state == platform::PathState::kNotFound) {
        if (drop_missing) {
          result.removed.emplace_back(fields.path);
          continue;
        }
        result.missing.emplace_back(fields.path);
      }
      // Access denied and the like keep the record: only a vanished file
      // loses it, and a share or drive that is away is no vanished file.
      if (state == platform::PathState::kUnreachable) result.unreachable.emplace_back(fields.path);
      result.table.insert_or_assign(std::string(fields.path), std::string(fields.signature()));
    }
    out.Append(line);
    out.Append('\n');
  }
  if (status != LineReader::Result::kEnd) {
    return Error{internal::ReadFailureText(file.path(), status, reader)};
  }
  return result;
}

}  // namespace

Pruned GetSignedInfo(DataFileHandle& file, const PruneOptions& options) {
  const auto failed = [](std::string text) {
    Pruned pruned;
    pruned.records = Error{std::move(text)};
    return pruned;
  };
  if (file.file() == nullptr) return failed("read " + file.path() + ": file already closed");

  const Expected<platform::FileLock> lock = platform::FileLock::Acquire(internal::LockPath(file.path()));
  if (!lock) return failed("open " + internal::LockPath(file.path()) + ": " + lock.error().text);
  // The handle was opened before the lock: a merge may have replaced the file
  // since, and reading the old one would drop that merge's records.
  if (Status reopened = file.Reopen()) return failed(reopened->text);

  internal::Replacement out(file.path());
  if (!out.error().empty()) return failed(out.error());
  Expected<PruneResult> result = Prune(file, options.drop_missing, out);
  // Unreadable to its end: replacing it would lose records, and a refused
  // prune announces no deletions.
  if (!result) return failed(result.error().text);

  Pruned pruned;
  pruned.removed_paths = std::move(result->removed);
  pruned.unreachable_paths = std::move(result->unreachable);
  pruned.missing_paths = std::move(result->missing);
  pruned.records = std::move(result->table);
  // Windows replaces no file that a handle still holds open: the handle
  // lets go of the old file first and takes the new one afterwards.
  if (Status closed = file.Close()) {
    pruned.records = *closed;
    return pruned;
  }
  const std::string error = out.Commit(platform::FilePermissions(file.path(), 0600), options.sealer);
  if (!error.empty()) {
    pruned.records = Error{error};
    return pruned;
  }
  if (options.keep_index && !pruned.removed_paths.empty()) KeepIndexInStep(file.path(), {}, pruned.removed_paths);
  file.Reopen();  // on failure the handle stays closed; the new file is in place all the same
  return pruned;
}

std::string RemovedText(const std::vector<std::string>& removed_paths) {
  std::string text;
  for (const std::string& path : removed_paths) {
    text += path;
    text += " 文件不存在，删除对应签名数据记录\n";
  }
  return text;
}

std::vector<std::string> GetAllSignedFile(DataFileHandle& file) {
  std::vector<std::string> paths;
  if (file.file() == nullptr) return paths;
  LineReader reader(file.file(), internal::kReadBuffer);
  std::string_view line;
  while (reader.Next(line) == LineReader::Result::kLine) {
    internal::RecordFields fields;
    if (!line.empty() && internal::SplitRecord(line, &fields) && !fields.path.empty()) {
      paths.emplace_back(fields.path);
    }
  }
  return paths;
}

}  // namespace qm::datafile
