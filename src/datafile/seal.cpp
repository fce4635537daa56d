/*
 * Reads, writes and promotes the seal files that lie beside the resolved data file, and takes that
 * file's lock. ReadSeal parses "key=value" lines, and WriteSeal writes those lines through a
 * temporary file. PromotePendingSeal renames the pending seal over the seal.
 */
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

// True only when `line` begins with `key`, and the value is all that follows. For example,
// "digest=abc" gives "abc" and "digest=" gives "".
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
    // An absent seal file is no error, and the caller gets an empty optional. Any other open
    // failure is an error.
    if (platform::QueryPath(path) == platform::PathState::kNotFound) return std::optional<Seal>();
    return Error{internal::SystemErrorText("open", path)};
  }
  Seal seal;
  LineReader reader(file, 4096);
  std::string_view line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    // A line that matches no key is skipped, and a repeated key overwrites the earlier value.
    if (!TakeValue(line, kDigestKey, &seal.digest) && !TakeValue(line, kSignatureKey, &seal.signature)) {
      TakeValue(line, kTimeKey, &seal.time);
    }
  }
  std::fclose(file);
  if (result != LineReader::Result::kEnd) return Error{"read " + path + ": no seal"};
  // The time may be empty, but a digest and a signature are both required.
  if (seal.digest.empty() || seal.signature.empty()) return Error{path + " 不是封签文件"};
  return std::optional<Seal>(std::move(seal));
}

Status WriteSeal(const std::string& path, const Seal& seal) {
  const std::string content = std::string(kDigestKey) + seal.digest + "\n" + std::string(kSignatureKey) +
                              seal.signature + "\n" + std::string(kTimeKey) + seal.time + "\n";
  return platform::WriteAndReplace(internal::TempName(path), path, content);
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
  // This is the same lock file that GetSignedInfo takes, so holding it keeps that rewrite out.
  const std::string lock_path = internal::LockPath(data_path);
  Expected<platform::FileLock> lock = platform::FileLock::Acquire(lock_path);
  if (!lock) return Error{"open " + lock_path + ": " + lock.error().text};
  return lock;
}

}  // namespace qm::datafile
