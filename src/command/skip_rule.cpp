#include "command/skip_rule.h"

#include "platform/platform.h"

namespace qm::command {

using config::SkipMode;

SkipRule::SkipRule(const config::SignVerifyConfig& config, bool one_file) : mode_(config.SkipUnchanged) {
  if (one_file && mode_ == SkipMode::kRecorded) mode_ = SkipMode::kOff;
  if (mode_ == SkipMode::kOff) return;
  records_ = datafile::ReadRecordsQuietly(config.DataFilePath);
  if (mode_ != SkipMode::kRecorded) index_ = datafile::ReadIndex(config.DataFilePath);
}

const datafile::IndexEntry* SkipRule::CurrentEntry(const std::string& path) const {
  const auto record = records_.find(path);
  if (record == records_.end()) return nullptr;
  const auto entry = index_.find(path);
  if (entry == index_.end()) return nullptr;
  // A record signed again while the key was off, or by hand, is not the one
  // the entry describes.
  if (entry->second.signature_mark != datafile::SignatureMark(record->second)) return nullptr;
  return &entry->second;
}

bool SkipRule::SkipsUnread(const std::string& path) const {
  switch (mode_) {
    case SkipMode::kRecorded:
      return records_.count(path) != 0;
    case SkipMode::kStat: {
      const datafile::IndexEntry* entry = CurrentEntry(path);
      if (entry == nullptr) return false;
      const Expected<platform::FileStamp> stamp = platform::StampOf(path);
      return stamp && *stamp == entry->stamp;
    }
    default:
      return false;
  }
}

bool SkipRule::SkipsDigested(const service::PreparedFile& file) const {
  if (mode_ != SkipMode::kDigest || file.stage() != service::PreparedFile::Stage::kReady) return false;
  const datafile::IndexEntry* entry = CurrentEntry(file.path());
  return entry != nullptr && entry->digest == file.digest();
}

std::string SkippedText(SkipMode mode, long long skipped) {
  const std::string count = std::to_string(skipped);
  return mode == SkipMode::kRecorded ? "跳过已有签名记录的文件" + count + "个" : "跳过未变更文件" + count + "个";
}

}  // namespace qm::command
