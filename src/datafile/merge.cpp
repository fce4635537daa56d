// WriteToFile: merging the records of a signing batch into the data file.
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "base/line_reader.h"
#include "datafile/data_file.h"
#include "datafile/path_filter.h"
#include "datafile/record_line.h"
#include "datafile/replace.h"
#include "datafile/state_index.h"
#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::datafile {

namespace {

constexpr unsigned kCreateMode = 0777;

// The new records by path; a later record of a path replaces an earlier one.
// The order of first appearance is kept for the appended records, which
// makes the output reproducible.
class MergeTable {
 public:
  explicit MergeTable(const std::vector<Record>& records) : filter_(records.size()) {
    index_.reserve(records.size());
    lines_.reserve(records.size());
    for (const Record& record : records) lines_.push_back(FormatRecord(record));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view path = records[i].path;
      auto [it, inserted] = index_.try_emplace(path, entries_.size());
      if (inserted) {
        entries_.emplace_back(lines_[i]);
        filter_.Add(path);
      } else {
        entries_[it->second] = lines_[i];
      }
    }
  }

  bool empty() const { return entries_.empty(); }

  // The record that takes the place of a line with `path`, once; "" when
  // the list names no such path or its record was placed already.
  std::string_view Take(std::string_view path) {
    if (index_.empty() || !filter_.MayContain(path)) return {};
    const auto it = index_.find(path);
    if (it == index_.end()) return {};
    const std::string_view entry = entries_[it->second];
    entries_[it->second] = {};
    index_.erase(it);
    return entry;
  }

  // The records no line took, joined by LF.
  void AppendRest(internal::Replacement& out) const {
    bool first = true;
    for (const std::string_view entry : entries_) {
      if (entry.empty()) continue;
      if (!first) out.Append('\n');
      out.Append(entry);
      first = false;
    }
  }

 private:
  std::vector<std::string> lines_;                           // the records' lines
  std::unordered_map<std::string_view, std::size_t> index_;  // path -> slot in entries_
  std::vector<std::string_view> entries_;                    // "" once placed in the file
  internal::PathFilter filter_;
};

// Closes the data file on every way out; a failed close is only logged.
class ClosingFile {
 public:
  explicit ClosingFile(std::FILE* file) : file_(file) {}
  ~ClosingFile() { Close(); }
  ClosingFile(const ClosingFile&) = delete;
  ClosingFile& operator=(const ClosingFile&) = delete;

  std::FILE* get() const { return file_; }
  void Close() {
    if (file_ != nullptr && std::fclose(file_) != 0) logging::LogError({"文件关闭失败"});
    file_ = nullptr;
  }

 private:
  std::FILE* file_;
};

[[noreturn]] void LogAndStop(std::string_view log_text, const std::string& error, const char* stop_text) {
  logging::LogError({log_text, Error{error}});
  throw Stop(stop_text);
}

std::FILE* OpenOrStop(const std::string& path) {
  std::FILE* file = platform::OpenReadWriteCreate(path, kCreateMode);
  if (file == nullptr) LogAndStop("打开文件失败", internal::SystemErrorText("open", path), "打开文件失败");
  return file;
}

// Writes to `out` the file's lines with the new records in place, then the
// records of paths the file did not hold, then one LF. Stops the run when the
// file cannot be read to its end: replacing it would lose the records behind
// that point.
void Merge(std::FILE* file, const std::string& path, MergeTable& table, internal::Replacement& out) {
  LineReader reader(file, internal::kReadBuffer);
  std::string_view line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    if (line.empty()) continue;
    internal::RecordFields fields;
    const std::string_view entry = internal::SplitRecord(line, &fields) ? table.Take(fields.path) : std::string_view{};
    out.Append(entry.empty() ? line : entry);
    out.Append('\n');
  }
  if (result != LineReader::Result::kEnd) {
    LogAndStop("data文件读取失败：", internal::ReadFailureText(path, result, reader), "data文件读取失败");
  }
  table.AppendRest(out);
  out.Append('\n');
}

}  // namespace

void CheckWritable(const std::string& path) {
  const std::string file = internal::ResolvedPath(path);
  const auto stop = [&](const std::string& error) { LogAndStop("打开文件失败", error, "打开文件失败"); };
  if (std::FILE* existing = platform::OpenFile(file, "r+b")) {
    std::fclose(existing);
  } else if (errno != ENOENT) {
    stop(internal::SystemErrorText("open", path));
  }
  // The merge writes its new content to a file beside the data file, and
  // takes the lock there, creating it when missing: a file made and removed
  // again shows that both will work, and leaves nothing behind.
  const std::string probe = internal::TempName(file);
  std::FILE* made = platform::OpenFile(probe, "wbx");
  if (made == nullptr) stop(internal::SystemErrorText("open", path));
  std::fclose(made);
  (void)platform::RemoveFile(probe);
  const std::string lock_path = internal::LockPath(path);
  if (platform::QueryPath(lock_path) == platform::PathState::kExists) {
    const Expected<platform::FileLock> lock = platform::FileLock::Acquire(lock_path);
    if (!lock) stop("open " + lock_path + ": " + lock.error().text);
  }
}

void WriteToFile(const std::string& path, const std::vector<Record>& records, Sealer* sealer,
                 const std::vector<IndexEntry>* index) {
  MergeTable table(records);
  if (table.empty()) {
    ClosingFile file(OpenOrStop(path));  // creates a missing file, changes nothing else
    return;
  }

  // Held from reading to renaming, so that a concurrent merge or prune
  // cannot replace the file between the two and lose its records.
  const Expected<platform::FileLock> lock = platform::FileLock::Acquire(internal::LockPath(path));
  if (!lock) LogAndStop("打开文件失败", "open " + internal::LockPath(path) + ": " + lock.error().text, "打开文件失败");
  ClosingFile file(OpenOrStop(path));
  internal::Replacement out(path);
  if (!out.error().empty()) {
    file.Close();
    LogAndStop("data文件写入失败：", out.error(), "data文件写入失败");
  }
  Merge(file.get(), path, table, out);
  // Read to its end: closed before the rename, since Windows replaces no
  // file that a handle still holds open.
  file.Close();
  const std::string error = out.Commit(platform::FilePermissions(path, 0600), sealer);
  if (!error.empty()) LogAndStop("data文件写入失败：", error, "data文件写入失败");
  if (index != nullptr) KeepIndexInStep(path, *index, {});
}

}  // namespace qm::datafile
