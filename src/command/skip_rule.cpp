/*
 * Decides which files a signing command passes over under `skipUnchanged`. The constructor reads
 * the data file once, and the index too except under `recorded`. After that, only const queries
 * read `known_`, so `SkipsUnread` may be asked from several threads. `UnreadOf` puts that question
 * to a whole batch on a few threads before any file is read. `SkipsDigested` answers, under
 * `digest`, for each file once its content has been digested.
 */
#include "command/skip_rule.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "datafile/record.h"
#include "platform/platform.h"

namespace qm::command {

using config::SkipMode;

SkipRule::SkipRule(const config::SignVerifyConfig& config, bool one_file) : mode_(config.SkipUnchanged) {
  if (one_file && mode_ == SkipMode::kRecorded) mode_ = SkipMode::kOff;
  if (mode_ == SkipMode::kOff) return;
  // `recorded` needs only the record paths; `digest` and `stat` compare against the current index
  // rows.
  known_.emplace(config.DataFilePath, mode_ == SkipMode::kRecorded ? datafile::KnownFiles::Scope::kRecords
                                                                     : datafile::KnownFiles::Scope::kCurrentEntries);
}

bool SkipRule::SkipsUnread(const std::string& path) const {
  switch (mode_) {
    case SkipMode::kRecorded:
      return known_->Recorded(path);
    case SkipMode::kStat: {
      const datafile::IndexRow* entry = known_->Current(path);
      if (entry == nullptr) return false;
      const Expected<platform::FileStamp> stamp = platform::StampOf(path);
      // A stamp that cannot be read counts as changed, so the file goes on to be read.
      return stamp && *stamp == entry->stamp;
    }
    default:
      return false;
  }
}

std::vector<char> SkipRule::UnreadOf(const std::vector<std::string>& paths) const {
  std::vector<char> unread(paths.size(), 0);
  // Under `digest` (and off), nothing can be decided before reading, so every entry stays 0.
  if (mode_ != SkipMode::kRecorded && mode_ != SkipMode::kStat) return unread;
  const auto decide = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Paths that cannot be recorded stay 0, and the batch fails them on its own.
      unread[i] = !datafile::CheckRecordablePath(paths[i]) && SkipsUnread(paths[i]);
    }
  };
  // Each thread its own slice; a slice below this is not worth a thread.
  constexpr std::size_t kSliceAtLeast = 4096;
  // For example, 10000 paths give 10000 / 4096 = 2 threads and slices of (10000 + 1) / 2 = 5000.
  // Fewer than 8192 paths give one thread. A hardware count of 0 is read as 1.
  const std::size_t threads =
      std::clamp<std::size_t>(paths.size() / kSliceAtLeast, 1, std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t slice = (paths.size() + threads - 1) / threads;
  const auto decide_slice = [&](std::size_t t) { decide(t * slice, std::min(paths.size(), (t + 1) * slice)); };
  std::size_t started = 1;  // slice 0 is this thread's; so is every slice no thread could be started for
  {
    // Each slice writes its own elements of a vector<char>, so the threads never share a memory
    // location.
    std::vector<std::jthread> helpers;
    try {
      // When a thread cannot be started, `started` stops at that slice, and this thread runs it
      // and every later slice.
      for (; started < threads; ++started) helpers.emplace_back(decide_slice, started);
    } catch (const std::system_error&) {
    }
    decide_slice(0);
    for (std::size_t t = started; t < threads; ++t) decide_slice(t);
  }  // joined here
  return unread;
}

bool SkipRule::SkipsDigested(const service::PreparedFile& file) const {
  // Only a file whose preparation reached kReady has a digest to compare.
  if (mode_ != SkipMode::kDigest || file.stage() != service::PreparedFile::Stage::kReady) return false;
  const datafile::IndexRow* entry = known_->Current(file.path());
  return entry != nullptr && entry->digest == file.digest();
}

std::string SkippedText(SkipMode mode, long long skipped) {
  const std::string count = std::to_string(skipped);
  return mode == SkipMode::kRecorded ? "跳过已有签名记录的文件" + count + "个" : "跳过未变更文件" + count + "个";
}

}  // namespace qm::command
