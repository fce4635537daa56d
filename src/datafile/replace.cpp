#include "datafile/replace.h"

#include <cerrno>
#include <random>

#include "datafile/record_line.h"
#include "platform/platform.h"

namespace qm::datafile::internal {

namespace {

std::function<void(const std::string&)>& AfterTempWrittenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// A name no other run picks: the process id keeps concurrent runs apart, the
// random part keeps apart the leftovers of a run that was killed.
std::string TempName(const std::string& path) {
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return path + ".tmp-" + std::to_string(platform::ProcessId()) + "-" + suffix;
}

}  // namespace

namespace {

// Removes the temporary files that runs killed before their rename left
// beside `path`. Every rewrite of the data file holds its lock, so no other
// run can be writing one of them now.
void RemoveLeftovers(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::IsWindows() ? "/\\" : "/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  platform::DirListing listing;
  if (platform::ReadDirectory(folder, &listing)) return;
  for (const auto& entry : listing.entries) {
    const std::string_view name = listing.Name(entry);
    if (entry.kind != platform::EntryKind::kDirectory && name.substr(0, prefix.size()) == prefix) {
      (void)platform::RemoveFile(folder + platform::PathSeparator() + std::string(name));
    }
  }
}

}  // namespace

Replacement::Replacement(const std::string& path) : path_(ResolvedPath(path)) {
  RemoveLeftovers(path_);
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
  if (!committed_ && !temp_path_.empty()) (void)platform::RemoveFile(temp_path_);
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

std::string Replacement::Commit(unsigned mode) {
  Flush();
  if (!error_.empty()) return error_;
  if (Status error = platform::SetFilePermissions(file_, mode)) return error_ = "chmod " + temp_path_ + ": " + error->text;
  if (Status error = platform::SyncFile(file_)) return error_ = "sync " + temp_path_ + ": " + error->text;
  if (AfterTempWrittenHook()) AfterTempWrittenHook()(temp_path_);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return error_ = SystemErrorText("close", temp_path_);
  if (Status error = platform::ReplaceFile(temp_path_, path_)) {
    return error_ = "rename " + temp_path_ + " " + path_ + ": " + error->text;
  }
  committed_ = true;
  return "";
}

void SetAfterTempWrittenHook(std::function<void(const std::string& temp_path)> hook) {
  AfterTempWrittenHook() = std::move(hook);
}

}  // namespace qm::datafile::internal
