#pragma once
// The signature data file: one TAB-separated record per signed file
// (time, path, signature, empty field), keyed by path.
//
// The merge and the prune never rewrite the file in place: they write the
// complete new content to a temporary file beside it and rename that over
// the data file, holding a lock on "<path>.lock" from reading to renaming.
// A crash or a failed write therefore leaves the old file whole, and two
// runs at once cannot drop each other's records. A file that cannot be read
// to its end is never rewritten, since the records behind that point would
// be lost.

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "datafile/record.h"
#include "datafile/seal.h"

namespace qm::datafile {

// Path -> signature, walked in no particular order.
using RecordTable = std::unordered_map<std::string, std::string>;

// Merges `records` into the data file at `path`, creating it (permission bits 0777 less the umask)
// when missing. The first line of a path the list names takes that path's
// new record; the paths the file did not hold are appended. An empty list
// only creates a missing file. Throws qm::Stop after logging when the
// file cannot be opened, read to its end or replaced. A `sealer` is told of
// the rewrite (not of an empty list, which rewrites nothing).
//
// With `index` (set only under `skipUnchanged`), the side index is brought in
// step under the same lock once the data file is replaced: `index` holds the
// entries of the files signed (see state_index.h). An index that cannot be
// written is logged ("签名状态索引写入失败：" + the error) and the merge counts
// as done: the next run then signs those files again.
struct IndexEntry;
void WriteToFile(const std::string& path, const std::vector<Record>& records, Sealer* sealer = nullptr,
                 const std::vector<IndexEntry>* index = nullptr);

// Makes sure that a merge into the data file at `path` can be done, before
// any file is signed for it: an existing file opens for reading and writing,
// its folder takes new files, and an existing lock can be taken (waiting
// while another run holds it). Creates nothing. Otherwise logs and stops the
// run as a merge that cannot open the file does: "打开文件失败" +
// "open <path>: <system text>" (the lock file's name when only the lock
// fails), then the stop "打开文件失败".
void CheckWritable(const std::string& path);

// What a lookup found.
struct Lookup {
  RecordTable records;
  // The requested paths without a record, in the order requested, each once.
  std::vector<std::string> unsigned_paths;
};

// The signatures of `paths` recorded in the data file at `path`: the first
// record of each path counts. When the file cannot be opened, logs
// "打开data文件失败" + the error and returns the error.
Expected<Lookup> GetDataFromFile(const std::string& path, const std::vector<std::string>& paths);

// What a verify command prints of the paths a lookup found no record for:
// "未签名文件%d个:\n" and the paths, one a line; "" when there are none.
std::string UnsignedText(const std::vector<std::string>& unsigned_paths);

// The data file held open, for reading and writing, by the commands that
// work on the file as a whole.
class DataFileHandle {
 public:
  // Opens the existing file at `path` for reading and writing; a missing or
  // read-only file is an error ("open <path>: <system text>"), never created.
  static Expected<DataFileHandle> Open(const std::string& path);

  DataFileHandle(DataFileHandle&& other) noexcept;
  DataFileHandle& operator=(DataFileHandle&& other) noexcept;
  DataFileHandle(const DataFileHandle&) = delete;
  DataFileHandle& operator=(const DataFileHandle&) = delete;
  ~DataFileHandle();  // closes, unreported

  const std::string& path() const { return path_; }

  // The open file, or null once closed.
  std::FILE* file() const { return file_; }

  // Opens `path` afresh and, on success, closes the file held so far, so that
  // the handle follows a file replaced by rename. On failure the handle
  // keeps its old file.
  Status Reopen();

  // Closes the file; "close <path>: <system text>" on failure. A second call
  // does nothing.
  Status Close();

 private:
  DataFileHandle(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}

  std::string path_;
  std::FILE* file_ = nullptr;
};

// What a prune did.
struct Pruned {
  // The paths whose records were dropped, in file order. Known once the file
  // was read to its end, so also when the rewrite then failed; empty when it
  // could not be read to its end.
  std::vector<std::string> removed_paths;
  // Paths whose records stay although the system answered that they name
  // nothing, since the drive or share they lie on cannot be reached, in file
  // order (a path recorded twice is named twice). Windows only.
  std::vector<std::string> unreachable_paths;
  // With PruneOptions::drop_missing false: the paths of vanished files whose
  // records stay, in file order.
  std::vector<std::string> missing_paths;
  // The records that stay, or why the file stays as it was.
  Expected<RecordTable> records = RecordTable{};
};

// Drops the records of files that no longer exist, rewrites the file with
// the lines that stay (blank lines and CRs gone) and returns their table, in
// which a later record of a path overrides an earlier one. Afterwards `file`
// refers to the new file. The records come back as an error, logging nothing
// for it, when the file cannot be read to its end or replaced; the file then
// stays as it was.
struct PruneOptions {
  bool drop_missing = true;  // false: a vanished file keeps its record (see Pruned::missing_paths)
  Sealer* sealer = nullptr;  // told of the rewrite
  // The side index loses the entries of the dropped records under the same
  // lock, as WriteToFile keeps it (set only under `skipUnchanged`).
  bool keep_index = false;
};
Pruned GetSignedInfo(DataFileHandle& file, const PruneOptions& options = {});

// What verifySigned prints of the records a prune dropped:
// "%s 文件不存在，删除对应签名数据记录\n" for each; "" when there are none.
std::string RemovedText(const std::vector<std::string>& removed_paths);

// The recorded paths of `file` in file order, read from its current
// position; blank lines and records with an empty path are passed over.
// Reading stops quietly at a line over the limit or a read error.
std::vector<std::string> GetAllSignedFile(DataFileHandle& file);

}  // namespace qm::datafile
