#pragma once
// Which files a signing command passes over under `skipUnchanged`, judged
// from the data file's records and its side index as they were when the
// command began. A file is passed over only when it has a record; with
// `digest` or `stat` also an index entry made when that record was (its
// signature mark matches), and its content digests, or its stamp reads, as
// the entry says.

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "datafile/data_file.h"
#include "datafile/state_index.h"
#include "service/prepared_file.h"

namespace qm::command {

class SkipRule {
 public:
  // Reads the data file (and with `digest` or `stat` the index) when the key
  // is set; nothing otherwise. `one_file`: signOne, which with `recorded`
  // signs what it is given, as an operator's deliberate act.
  SkipRule(const config::SignVerifyConfig& config, bool one_file);

  // Whether files may be passed over at all.
  bool active() const { return mode_ != config::SkipMode::kOff; }

  // Whether `path` is passed over without being read (`recorded`, `stat`).
  // May be asked from several threads at once.
  bool SkipsUnread(const std::string& path) const;

  // SkipsUnread for each of `paths` that can be recorded, 1 where it holds:
  // asked on a few threads, since a status call a file is most of a re-run
  // under `stat`. All 0 when nothing is passed over unread.
  std::vector<char> UnreadOf(const std::vector<std::string>& paths) const;

  // Whether the digested `file` is passed over (`digest`).
  bool SkipsDigested(const service::PreparedFile& file) const;

 private:
  config::SkipMode mode_ = config::SkipMode::kOff;
  std::optional<datafile::KnownFiles> known_;
};

// The report line of a signing batch's skipped files under `mode`, without
// its line feed: "跳过未变更文件%d个", or with `recorded`
// "跳过已有签名记录的文件%d个".
std::string SkippedText(config::SkipMode mode, long long skipped);

}  // namespace qm::command
