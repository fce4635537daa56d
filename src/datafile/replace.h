#pragma once
// Replacing the data file whole: the new content goes to a temporary file in
// the same folder, reaches stable storage, and is renamed over the old file,
// so that the file on disk is always either the old or the new content.
//
// The content is streamed through a buffer of a few megabytes rather than
// built whole in memory: a merge into a large file then costs little more
// than copying it, and memory stays flat.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "datafile/seal.h"

namespace qm::datafile::internal {

// The new content of the file at `path`. Dropped without a successful
// Commit() (an error, a refused rewrite), it removes its temporary file and
// `path` stays as it was; only when Commit() fails after the whole content
// was written is the temporary file kept, and the error names it.
class Replacement {
 public:
  // What becomes of the temporary files earlier runs left beside `path`.
  enum class Leftovers {
    kKeepUnmerged,  // the data file: kept while they hold a record it lacks
    kRemove,        // a file made again from the data file: always removed
  };

  // Creates the temporary file beside `path`, or beside the file it links
  // to; see error().
  explicit Replacement(const std::string& path, Leftovers leftovers = Leftovers::kKeepUnmerged);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The first failure so far ("<op> <file>: <system text>"), or "".
  const std::string& error() const { return error_; }

  // Adds `text` to the new content.
  void Append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushSize) Flush();
  }
  void Append(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kFlushSize) Flush();
  }

  // Gives the new content the permission bits `mode`, brings it to stable
  // storage and renames it over `path`. Returns "" or the first error; an
  // error after the content was written ends with "；新内容完整保留在<file>".
  // A `sealer` is told of the content before and after the rename.
  std::string Commit(unsigned mode, Sealer* sealer = nullptr);

 private:
  static constexpr std::size_t kFlushSize = 4 << 20;

  void Flush();
  void Fail(std::string error);
  std::string Keep(std::string error);

  std::string path_;
  std::string temp_path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::string error_;
  bool committed_ = false;
  bool kept_ = false;
};

// A new name for a temporary file beside `path`: the process id keeps
// concurrent runs apart, the random part keeps apart the leftovers of a run
// that was killed.
std::string TempName(const std::string& path);

// Test seam: when set, called with the temporary file's path after its
// content reached stable storage and before the rename.
void SetAfterTempWrittenHook(std::function<void(const std::string& temp_path)> hook);

}  // namespace qm::datafile::internal
