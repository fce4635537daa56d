#pragma once
// Digests the next file of a signing batch on a worker thread while the
// current file's request is under way, so that a batch costs about the
// larger of its digest time and its network time instead of their sum.
// Requests still leave one at a time in selection order; at most one file
// is ever prepared ahead, so memory stays bounded. Small files are not worth
// the hand-over and are prepared when their turn comes. An interrupt, or
// the end of the batch, gives up a digest under way within one block, so
// that the records made so far never wait for a large file.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/prepared_file.h"

namespace qm::command {

class HashAhead {
 public:
  // `paths` must outlive this object.
  explicit HashAhead(const std::vector<std::string>& paths);
  ~HashAhead();
  HashAhead(const HashAhead&) = delete;
  HashAhead& operator=(const HashAhead&) = delete;

  // File `index`, opened, checked and digested; then starts on the file
  // `next` (pass paths.size() for none) when it is large enough to gain
  // from it. Indexes must increase. After an interrupt the file may come
  // back with its digest given up (PreparedFile::Stage::kStopped).
  service::PreparedFile Take(std::size_t index, std::size_t next);

 private:
  void Work();
  bool Stopped() const;

  const std::vector<std::string>& paths_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::size_t> job_;        // waiting for the worker
  std::optional<std::size_t> submitted_;  // the last index handed to the worker
  std::optional<std::size_t> done_index_;
  std::optional<service::PreparedFile> done_;
  bool stopping_ = false;
  std::atomic<bool> give_up_{false};  // read by the digest between blocks
  std::thread worker_;
};

}  // namespace qm::command
