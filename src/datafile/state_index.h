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

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// One line of an index, as views into the text it was read from.
struct IndexRow {
  std::string_view path;
  platform::FileStamp stamp;
  std::string_view digest;
  std::uint64_t mark = 0;  // the signature mark's value
  std::string_view line;   // the whole line, without its line feed
};

// "<data_path>.state".
std::string IndexPath(const std::string& data_path);

// A short, stable fingerprint of a signature: 16 hexadecimal digits of its
// 64-bit FNV-1a hash (SignatureHash). Enough to tell one signing of a file
// from another.
std::string SignatureMark(std::string_view signature);
std::uint64_t SignatureHash(std::string_view signature);

// The rows of the index text `text`, in its order, which is the paths' byte
// order; nullopt when it is damaged: another version, a bad line, paths out
// of order or twice, a wrong count, a missing end line or text after it.
std::optional<std::vector<IndexRow>> ParseIndex(std::string_view text);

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

// What `skipUnchanged` decides by, read once as a signing command begins:
// the paths the data file records, or the index entries that belong to
// their current records (an entry's mark is that of the first record of its
// path, the record a lookup finds). A data file that cannot be read to its
// end, or a damaged index, is nothing known. Read-only once made, so that
// several threads may ask at once. The tables are keyed by views into one
// buffer, so that even a data file of a million records costs one read and
// no allocation a path.
class KnownFiles {
 public:
  enum class Scope {
    kRecords,         // Recorded() answers
    kCurrentEntries,  // Current() answers
  };
  KnownFiles(const std::string& data_path, Scope scope);
  KnownFiles(const KnownFiles&) = delete;
  KnownFiles& operator=(const KnownFiles&) = delete;

  // Whether the data file holds a record of `path` (kRecords).
  bool Recorded(std::string_view path) const { return recorded_.count(path) != 0; }

  // The index entry of `path` that belongs to its current record, or null
  // (kCurrentEntries).
  const IndexRow* Current(std::string_view path) const;

 private:
  struct Indexed {
    IndexRow row;
    enum class State : char { kNoRecord, kCurrent, kStale } state = State::kNoRecord;
  };

  std::string index_text_;
  std::pmr::monotonic_buffer_resource arena_;  // the tables' nodes, and the recorded paths
  std::pmr::unordered_set<std::string_view> recorded_{&arena_};
  std::pmr::unordered_map<std::string_view, Indexed> indexed_{&arena_};
};

}  // namespace qm::datafile
