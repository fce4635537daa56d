/*
 * Owns one stdio stream on the data file, opened "r+b" so that a missing file is reported rather
 * than created. A move transfers the stream and leaves the source null. Close nulls the pointer
 * before fclose, so each later Close, and the destructor, does nothing.
 */
#include <cstdio>
#include <utility>

#include "datafile/data_file.h"
#include "datafile/record_line.h"
#include "platform/platform.h"

namespace qm::datafile {

Expected<DataFileHandle> DataFileHandle::Open(const std::string& path) {
  std::FILE* file = platform::OpenFile(path, "r+b");  // r+: never creates
  if (file == nullptr) return Error{internal::SystemErrorText("open", path)};
  return DataFileHandle(path, file);
}

DataFileHandle::DataFileHandle(DataFileHandle&& other) noexcept
    : path_(std::move(other.path_)), file_(std::exchange(other.file_, nullptr)) {}

DataFileHandle& DataFileHandle::operator=(DataFileHandle&& other) noexcept {
  if (this != &other) {
    // The previous file's close status is discarded here, as it is in the destructor.
    Close();
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

DataFileHandle::~DataFileHandle() { Close(); }

Status DataFileHandle::Reopen() {
  std::FILE* fresh = platform::OpenFile(path_, "r+b");
  if (fresh == nullptr) return Error{internal::SystemErrorText("open", path_)};
  Close();  // the old file was read only through this handle: nothing to lose
  file_ = fresh;
  return std::nullopt;
}

Status DataFileHandle::Close() {
  if (file_ == nullptr) return std::nullopt;
  std::FILE* file = std::exchange(file_, nullptr);
  // file_ is cleared first, so even a failed fclose counts as closed and is never retried.
  if (std::fclose(file) != 0) return Error{internal::SystemErrorText("close", path_)};
  return std::nullopt;
}

}  // namespace qm::datafile
