#include "datafile/replace.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/line_reader.h"
#include "datafile/record_line.h"
#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::datafile::internal {

namespace {

std::function<void(const std::string&)>& AfterTempWrittenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

std::string TempName(const std::string& path) {
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return path + ".tmp-" + std::to_string(platform::ProcessId()) + "-" + suffix;
}

namespace {

// The non-blank lines of the data file at `path` (none when it does not
// exist); nullopt when it cannot be read to its end. The lines themselves, not
// their hashes: two records that hashed alike would let a leftover holding
// the only copy of one of them be deleted.
std::optional<std::unordered_set<std::string>> DataLines(const std::string& path) {
  std::unordered_set<std::string> lines;
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) {
    if (platform::QueryPath(path) == platform::PathState::kNotFound) return lines;
    return std::nullopt;
  }
  LineReader reader(file, kReadBuffer);
  std::string_view line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    if (!line.empty()) lines.emplace(line);
  }
  std::fclose(file);
  if (result != LineReader::Result::kEnd) return std::nullopt;
  return lines;
}

// Whether every whole line of the file at `path` is a line of the data file
// (`data_lines`). A last line without its LF is no record: the run that
// wrote it was cut off in the middle of it. False when the file cannot be
// read to its end, true when it is gone.
bool HoldsNothingNew(const std::string& path, const std::unordered_set<std::string>& data_lines) {
  std::FILE* file = platform::OpenFile(path, "rb");
  // Gone since the listing (a probe of CheckWritable) is as good as removed.
  if (file == nullptr) return platform::QueryPath(path) == platform::PathState::kNotFound;
  bool torn = false;
  if (std::fseek(file, -1, SEEK_END) == 0) torn = std::fgetc(file) != '\n';
  std::rewind(file);
  LineReader reader(file, kReadBuffer);
  std::string_view line;
  LineReader::Result result = LineReader::Result::kEnd;
  bool pending = false;  // a line read but not yet judged: it may be the torn last one
  std::string pending_line;
  bool new_line_found = false;
  while (!new_line_found && (result = reader.Next(line)) == LineReader::Result::kLine) {
    new_line_found = pending && data_lines.count(pending_line) == 0;
    pending = !line.empty();
    pending_line.assign(line);
  }
  std::fclose(file);
  if (new_line_found || result != LineReader::Result::kEnd) return false;
  return !pending || torn || data_lines.count(pending_line) != 0;
}

// Removes the temporary files that earlier runs left beside `path` (killed
// before their rename, or stopped by a rename that failed), but only those
// whose every record is in the data file: a file whose rename was lost in a
// crash, or failed, holds the only copy of its new records. Every rewrite of
// the data file holds its lock, so no other run can be writing one of them
// now.
void RemoveLeftovers(const std::string& path, bool keep_unmerged) {
  const std::size_t slash = path.find_last_of(platform::IsWindows() ? "/\\" : "/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  platform::DirListing listing;
  if (platform::ReadDirectory(folder, &listing)) return;
  std::vector<std::string> leftovers;
  for (const auto& entry : listing.entries) {
    const std::string_view name = listing.Name(entry);
    if (entry.kind != platform::EntryKind::kDirectory && name.substr(0, prefix.size()) == prefix) {
      leftovers.push_back(folder + platform::PathSeparator() + std::string(name));
    }
  }
  if (leftovers.empty()) return;
  if (!keep_unmerged) {
    for (const std::string& leftover : leftovers) (void)platform::RemoveFile(leftover);
    return;
  }
  const std::optional<std::unordered_set<std::string>> data_lines = DataLines(path);
  for (const std::string& leftover : leftovers) {
    if (data_lines && HoldsNothingNew(leftover, *data_lines)) {
      (void)platform::RemoveFile(leftover);
    } else {
      logging::LogError({"data文件中没有的记录保留在" + leftover});
    }
  }
}

}  // namespace

Replacement::Replacement(const std::string& path, Leftovers leftovers) : path_(ResolvedPath(path)) {
  RemoveLeftovers(path_, leftovers == Leftovers::kKeepUnmerged);
  for (int attempt = 0; attempt < 8 && file_ == nullptr; ++attempt) {
    temp_path_ = TempName(path_);
    file_ = platform::OpenFile(temp_path_, "wbx");  // x: never reuse an existing file
    if (file_ == nullptr && errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    error_ = SystemErrorText("open", temp_path_);
    temp_path_.clear();  // nothing of ours to remove
    return;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);  // buffer_ is the buffer
  buffer_.reserve(kFlushSize + LineReader::kMaxLine + 1);
}

Replacement::~Replacement() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !kept_ && !temp_path_.empty()) (void)platform::RemoveFile(temp_path_);
}

std::string Replacement::Keep(std::string error) {
  kept_ = true;
  return error_ = std::move(error) + "；新内容完整保留在" + temp_path_;
}

void Replacement::Fail(std::string error) {
  if (error_.empty()) error_ = std::move(error);
}

void Replacement::Flush() {
  if (error_.empty() && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    Fail(SystemErrorText("write", temp_path_));
  }
  buffer_.clear();
}

// Once the whole content is written, a failure keeps the temporary file: it
// may hold the only copy of new records, which the error line then points to.
std::string Replacement::Commit(unsigned mode, Sealer* sealer) {
  Flush();
  if (!error_.empty()) return error_;
  if (Status error = platform::SetFilePermissions(file_, mode)) return Keep("chmod " + temp_path_ + ": " + error->text);
  if (Status error = platform::SyncFile(file_)) return Keep("sync " + temp_path_ + ": " + error->text);
  if (AfterTempWrittenHook()) AfterTempWrittenHook()(temp_path_);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return Keep(SystemErrorText("close", temp_path_));
  if (sealer != nullptr) sealer->BeforeReplace(temp_path_);
  if (Status error = platform::ReplaceFile(temp_path_, path_)) {
    return Keep("rename " + temp_path_ + " " + path_ + ": " + error->text);
  }
  committed_ = true;
  if (sealer != nullptr) sealer->AfterReplace();
  return "";
}

void SetAfterTempWrittenHook(std::function<void(const std::string& temp_path)> hook) {
  AfterTempWrittenHook() = std::move(hook);
}

}  // namespace qm::datafile::internal
