#include "datafile/seal.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/line_reader.h"
#include "datafile/record_line.h"
#include "datafile/replace.h"

namespace qm::datafile {

namespace {

constexpr std::string_view kDigestKey = "digest=";
constexpr std::string_view kSignatureKey = "signature=";
constexpr std::string_view kTimeKey = "time=";

bool TakeValue(std::string_view line, std::string_view key, std::string* value) {
  if (line.substr(0, key.size()) != key) return false;
  value->assign(line.substr(key.size()));
  return true;
}

}  // namespace

std::string SealPath(const std::string& data_path) { return internal::ResolvedPath(data_path) + ".seal"; }

std::string PendingSealPath(const std::string& data_path) { return SealPath(data_path) + ".pending"; }

Expected<std::optional<Seal>> ReadSeal(const std::string& path) {
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) {
    if (platform::QueryPath(path) == platform::PathState::kNotFound) return std::optional<Seal>();
    return Error{internal::SystemErrorText("open", path)};
  }
  Seal seal;
  LineReader reader(file, 4096);
  std::string_view line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    if (!TakeValue(line, kDigestKey, &seal.digest) && !TakeValue(line, kSignatureKey, &seal.signature)) {
      TakeValue(line, kTimeKey, &seal.time);
    }
  }
  std::fclose(file);
  if (result != LineReader::Result::kEnd) return Error{"read " + path + ": no seal"};
  if (seal.digest.empty() || seal.signature.empty()) return Error{path + " 不是封签文件"};
  return std::optional<Seal>(std::move(seal));
}

Status WriteSeal(const std::string& path, const Seal& seal) {
  const std::string content = std::string(kDigestKey) + seal.digest + "\n" + std::string(kSignatureKey) +
                              seal.signature + "\n" + std::string(kTimeKey) + seal.time + "\n";
  const std::string temp = internal::TempName(path);
  std::FILE* file = platform::OpenFile(temp, "wbx");
  if (file == nullptr) return Error{internal::SystemErrorText("open", temp)};
  std::string error;
  if (std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fflush(file) != 0) {
    error = internal::SystemErrorText("write", temp);
  } else if (Status synced = platform::SyncFile(file)) {
    error = "sync " + temp + ": " + synced->text;
  }
  if (std::fclose(file) != 0 && error.empty()) error = internal::SystemErrorText("close", temp);
  if (error.empty()) {
    if (Status replaced = platform::ReplaceFile(temp, path)) error = "rename " + temp + " " + path + ": " + replaced->text;
  }
  if (error.empty()) return std::nullopt;
  (void)platform::RemoveFile(temp);
  return Error{error};
}

Status PromotePendingSeal(const std::string& data_path) {
  const std::string pending = PendingSealPath(data_path);
  const std::string seal = SealPath(data_path);
  if (Status replaced = platform::ReplaceFile(pending, seal)) {
    return Error{"rename " + pending + " " + seal + ": " + replaced->text};
  }
  return std::nullopt;
}

Expected<platform::FileLock> LockDataFile(const std::string& data_path) {
  const std::string lock_path = internal::LockPath(data_path);
  Expected<platform::FileLock> lock = platform::FileLock::Acquire(lock_path);
  if (!lock) return Error{"open " + lock_path + ": " + lock.error().text};
  return lock;
}

}  // namespace qm::datafile
