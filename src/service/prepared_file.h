#pragma once
// The first half of a round trip: the file opened, checked and digested.
// Split off so that a batch can digest the next file on another thread while
// the current request is in flight.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/error.h"
#include "digest/hash.h"
#include "platform/platform.h"

namespace qm::service {

// One file on its way to the signing service. Owns the open file, which
// stays open until Close() or destruction so the round trip can report its
// outcome first; a failed close is logged ("关闭文件失败" + the reason).
class PreparedFile {
 public:
  enum class Stage {
    kReady,       // digest() holds the Base64 digest
    kRefused,     // cannot be opened or is a directory: error() is the round trip's result, nothing is audited
    kReadFailed,  // reading it failed: error() holds the system's reason
    kStopped,     // the digest was given up (see Prepare): nothing may be sent
  };

  PreparedFile(std::string path, std::FILE* file, Stage stage, std::string digest, Error error,
               std::optional<platform::FileStamp> stamp = std::nullopt);
  PreparedFile(PreparedFile&& other) noexcept;
  PreparedFile& operator=(PreparedFile&& other) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile();

  const std::string& path() const { return path_; }
  Stage stage() const { return stage_; }
  const std::string& digest() const { return digest_; }
  const Error& error() const { return error_; }
  // The file's stamp as it was opened, before its digest was read; nullopt
  // when the system could not tell it or the file was refused.
  const std::optional<platform::FileStamp>& stamp() const { return stamp_; }

  // Closes the file now (once); a failure is logged at error level.
  void Close();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  Stage stage_ = Stage::kRefused;
  std::string digest_;
  Error error_;
  std::optional<platform::FileStamp> stamp_;
};

// Opens `path` for reading, refuses directories and digests the content.
// Logs nothing but a failed close, so it may run on a worker thread. A file
// that cannot be opened is refused with path + " 文件无法打开", one whose
// status cannot be read with path + " 文件无法打开:" + the reason, a
// directory with path + " 这不是一个文件，是一个文件夹". The digest is given up
// when `stop` says so (see digest::Hash).
PreparedFile Prepare(const std::string& path, const digest::StopCheck& stop = {});

// Prepare in two steps, for a caller that decides by a file's size which
// thread reads it: OpenToDigest opens the file and reads its status (the
// only status call), DigestOpened reads and digests it. Prepare(path, stop)
// is DigestOpened(OpenToDigest(path), stop).
class OpenedFile {
 public:
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) = delete;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();  // closes a file never digested

  // The size as opened; 0 for a file refused already.
  std::uint64_t size() const { return refusal_ ? 0 : stamp_.size; }

 private:
  friend OpenedFile OpenToDigest(const std::string& path);
  friend PreparedFile DigestOpened(OpenedFile opened, const digest::StopCheck& stop);
  OpenedFile(std::string path, std::FILE* file, platform::FileStamp stamp);
  explicit OpenedFile(PreparedFile refusal);

  std::string path_;
  std::FILE* file_ = nullptr;
  platform::FileStamp stamp_;
  std::optional<PreparedFile> refusal_;  // what Prepare returns for a refused file
};
OpenedFile OpenToDigest(const std::string& path);
PreparedFile DigestOpened(OpenedFile opened, const digest::StopCheck& stop = {});

}  // namespace qm::service
