#pragma once
// The side index of the data file, "<data file>.state": for each path signed
// while `skipUnchanged` was set, the stamp its file had and the digest that
// was signed, so that a later run can tell an unchanged file without a round
// trip. It is a cache and nothing more: a missing, unreadable or damaged
// index, or an entry whose record has since been signed again without it,
// means "nothing known", and the file is signed as it would be without one.
//
// The format is text, one line per path, so that an operator can read it
// and a damaged line is found by parsing alone:
//   quillmark-state 1
//   <size> TAB <mtime ns> TAB <volume> TAB <file id> TAB <digest> TAB <mark> TAB <path>
//   ...
//   end <number of entries>
// The first line names the format and its version: another version is not
// read. The last line shows that the file was written to its end. The path
// comes last because it is the only field that may hold blanks; `mark` ties
// the entry to its record's signature (SignatureMark), so that a record
// signed again while the key was off makes the entry stale, not wrong.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "datafile/data_file.h"
#include "platform/platform.h"

namespace qm::datafile {

struct IndexEntry {
  std::string path;
  platform::FileStamp stamp;
  std::string digest;          // Base64 SM3 of the content that was signed
  std::string signature_mark;  // SignatureMark of the record's signature
  bool operator==(const IndexEntry&) const = default;
};

// Path -> entry.
using Index = std::unordered_map<std::string, IndexEntry>;

// "<data_path>.state".
std::string IndexPath(const std::string& data_path);

// A short, stable fingerprint of a signature: 16 hexadecimal digits of its
// 64-bit FNV-1a hash. Enough to tell one signing of a file from another.
std::string SignatureMark(std::string_view signature);

// The index kept beside the data file at `data_path`; empty when it is
// missing, cannot be read, is of another version or has any damaged line.
Index ReadIndex(const std::string& data_path);

// The index's content for `entries`, sorted by path.
std::string FormatIndex(const Index& entries);

// Brings the index in step with a data file just replaced: the entries of
// `removed` dropped, those of `added` put in (a later one of a path wins).
// A damaged index is begun anew. Written beside it and renamed over it, as
// the data file is; the caller holds the data file's lock. The error names
// the failed operation and file.
Status UpdateIndex(const std::string& data_path, const std::vector<IndexEntry>& added,
                   const std::vector<std::string>& removed);

// UpdateIndex, with a failure logged ("签名状态索引写入失败：" + the error):
// the data file is replaced already and counts as written.
void KeepIndexInStep(const std::string& data_path, const std::vector<IndexEntry>& added,
                     const std::vector<std::string>& removed);

// Path -> signature of the first record of each path in the data file at
// `data_path`, the record a lookup finds; read without a word logged, empty
// when the file is missing or cannot be read to its end.
RecordTable ReadRecordsQuietly(const std::string& data_path);

}  // namespace qm::datafile
