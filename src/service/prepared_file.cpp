/*
 * Opens, checks and digests a file for a round trip, keeping the open handle until the round trip
 * is over. OpenToDigest opens the file unbuffered and reads its stamp once. It returns an
 * OpenedFile that holds either a finished refusal or the handle, path and stamp. DigestOpened then
 * hands back that refusal as it is, or moves the handle into a PreparedFile whose stage follows
 * the digest's result. Both types own their FILE*, and a move nulls the source's pointer so that
 * only one object ever closes it.
 */
#include "service/prepared_file.h"

#include <utility>

#include "digest/hash.h"
#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::service {

PreparedFile::PreparedFile(std::string path, std::FILE* file, Stage stage, std::string digest, Error error,
                           std::optional<platform::FileStamp> stamp)
    : path_(std::move(path)),
      file_(file),
      stage_(stage),
      digest_(std::move(digest)),
      error_(std::move(error)),
      stamp_(stamp) {}

PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      stage_(other.stage_),
      digest_(std::move(other.digest_)),
      error_(std::move(other.error_)),
      stamp_(other.stamp_) {}

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is replaced, or it would leak; the self check
    // keeps a self-move from closing the file it keeps.
    Close();
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, nullptr);
    stage_ = other.stage_;
    digest_ = std::move(other.digest_);
    error_ = std::move(other.error_);
    stamp_ = other.stamp_;
  }
  return *this;
}

PreparedFile::~PreparedFile() { Close(); }

void PreparedFile::Close() {
  if (file_ == nullptr) return;
  // The pointer is cleared before fclose runs, so a second Close, or the destructor, finds nullptr
  // even after a failed close.
  if (std::fclose(std::exchange(file_, nullptr)) != 0) {
    logging::LogError({"关闭文件失败", Error{platform::LastErrorText()}});
  }
}

OpenedFile::OpenedFile(std::string path, std::FILE* file, platform::FileStamp stamp)
    : path_(std::move(path)), file_(file), stamp_(stamp) {}

OpenedFile::OpenedFile(PreparedFile refusal) : refusal_(std::move(refusal)) {}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      stamp_(other.stamp_),
      refusal_(std::move(other.refusal_)) {}

OpenedFile::~OpenedFile() {
  if (file_ != nullptr) std::fclose(file_);  // given up unread: nothing to report
}

OpenedFile OpenToDigest(const std::string& path) {
  using Stage = PreparedFile::Stage;
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) return OpenedFile(PreparedFile(path, nullptr, Stage::kRefused, "", Error{path + " 文件无法打开"}));
  // The digest reads in large blocks of its own: a stdio buffer would only
  // add a copy, and a status call to size it.
  std::setvbuf(file, nullptr, _IONBF, 0);

  // Taken before the content is read: a change made while it is digested
  // then shows as a later time on the next run, never as this digest.
  const Expected<platform::FileStamp> stamp = platform::StampOf(file);
  if (!stamp) {
    // The open handle goes into the refusal, so the PreparedFile closes it and logs a failed
    // close.
    return OpenedFile(
        PreparedFile(path, file, Stage::kRefused, "", Error{path + " 文件无法打开:" + stamp.error().text}));
  }
  if (stamp->directory) {
    return OpenedFile(PreparedFile(path, file, Stage::kRefused, "", Error{path + " 这不是一个文件，是一个文件夹"}));
  }
  return OpenedFile(path, file, *stamp);
}

PreparedFile DigestOpened(OpenedFile opened, const digest::StopCheck& stop) {
  using Stage = PreparedFile::Stage;
  // A refusal is built with file_ left null, so this object's destructor has nothing to close.
  if (opened.refusal_) return std::move(*opened.refusal_);
  std::FILE* file = std::exchange(opened.file_, nullptr);
  std::string path = std::move(opened.path_);
  Expected<digest::Digest> hash = digest::Hash(file, stop);
  // Stop is asked only after the digest failed: a failure while stop holds counts as stopped, any
  // other as a read failure.
  if (!hash && stop && stop()) return PreparedFile(std::move(path), file, Stage::kStopped, "", hash.error());
  if (!hash) return PreparedFile(std::move(path), file, Stage::kReadFailed, "", hash.error());
  // Only a ready file carries the stamp; the failure stages keep nullopt.
  return PreparedFile(std::move(path), file, Stage::kReady, digest::Base64(*hash), Error{}, opened.stamp_);
}

PreparedFile Prepare(const std::string& path, const digest::StopCheck& stop) {
  return DigestOpened(OpenToDigest(path), stop);
}

}  // namespace qm::service
