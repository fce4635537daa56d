#pragma once
// Prepares (opens, checks, digests) the files of a parallel batch ahead of
// their requests on a few worker threads, so that N requests in flight are
// not starved by one core hashing large files. The pool stays small: at most
// as many threads as cores and as requests in flight, started only when a
// file worth handing over turns up, and never more files prepared ahead than
// the requests they are to feed. Small files are prepared on the caller's
// thread when their turn comes: handing one over costs more than hashing it.
// A long run of small files (a tree of many small files) is shared instead:
// a worker claims the next files while the caller prepares its own, and is
// woken only once half the files allowed ahead are free again, so that both
// cores open and read files without a wake-up a file.
// An interrupt gives up the digests under way within one block and ends the
// hand-out, so that the batch records what it has without waiting for a
// large file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/prepared_file.h"

namespace qm::service {

// Files of at least this size are worth a hand-over to a worker (SM3 needs
// about as long for 16 KiB as two thread wake-ups on a busy machine).
inline constexpr std::uintmax_t kDigestAheadFrom = 16 * 1024;

// Small files still to come from which a worker shares them with the caller.
inline constexpr std::size_t kShareSmallFrom = 256;

// Files passed over (closed already) that may wait for the caller beyond the
// files allowed ahead: they hold no descriptor, and a worker that need not
// wait for the caller to count them keeps its core busy.
inline constexpr std::size_t kPassedOverAhead = 1024;

class DigestPool {
 public:
  struct Job {
    std::size_t tag;  // the caller's name for the file, handed back with it
    std::string path;
  };
  struct Ready {
    std::size_t tag;
    PreparedFile file;
    // When its preparation began: the start of the file's turn, which its
    // record's time is.
    std::chrono::system_clock::time_point started;
    // The file was passed over (see PassOver) and is closed already.
    bool passed_over = false;
  };
  // Whether a prepared file needs no request after all; asked on the thread
  // that prepared it, so it must be safe on several threads at once.
  using PassOver = std::function<bool(const PreparedFile&)>;

  // Prepares `jobs` roughly in their order, keeping at most `ahead` (at least
  // 1) open files prepared or being prepared beyond what Next has returned
  // (and at most kPassedOverAhead more passed over), on at most
  // min(`max_threads`, `ahead`) workers (`max_threads` 0: the cores). A file
  // that `pass_over` (when set) names is closed where it was prepared, so
  // that a re-run over unchanged files leaves the caller only the counting.
  DigestPool(std::vector<Job> jobs, std::size_t ahead, std::size_t max_threads = 0, PassOver pass_over = {});
  // Stops the workers; prepared files that were never taken are closed.
  ~DigestPool();
  DigestPool(const DigestPool&) = delete;
  DigestPool& operator=(const DigestPool&) = delete;

  // The next prepared file, whichever is ready first: every job comes back
  // exactly once. Nothing when all have been returned, and nothing more
  // once an interrupt was requested (also while waiting for a digest).
  std::optional<Ready> Next();

  // Worker threads started so far.
  std::size_t threads_started() const { return workers_.size(); }

 private:
  void Work();
  // Whether the next job may go to a worker now; call with the lock held.
  bool WorkerMayClaim();
  // Whether one more file may be prepared ahead; and whether half the room
  // is free again. Lock held.
  bool HasRoom() const;
  bool HalfFree() const;
  // Starts a worker when one may be added and none waits; lock held.
  void AddWorker();
  // An interrupt, or the pool going away: digests are given up.
  bool GivenUp() const;
  // A job that the caller opened and found worth a worker.
  struct Handed {
    std::size_t index;
    std::chrono::system_clock::time_point started;
    OpenedFile file;
  };
  // Digests job `index`, opened as `file` at `started`, passing it over when
  // asked to.
  Ready Finish(std::size_t index, std::chrono::system_clock::time_point started, OpenedFile file);

  std::vector<Job> jobs_;
  PassOver pass_over_;
  std::vector<char> large_;  // per job: 1 worth a hand-over, 0 not, -1 not yet looked at
  std::size_t ahead_;
  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_;  // a worker may claim, or stop
  std::condition_variable done_;  // a prepared file is ready
  std::size_t next_ = 0;          // the first job not yet claimed
  std::size_t idle_ = 0;  // workers waiting for a job
  std::size_t in_progress_ = 0;
  std::size_t open_ready_ = 0;  // prepared files in ready_ that were not passed over
  bool share_small_ = false;  // workers claim small files too
  std::deque<Ready> ready_;
  std::deque<Handed> handed_;  // counted in in_progress_
  bool stopping_ = false;
  std::atomic<bool> give_up_{false};  // read by the digests between blocks
  std::vector<std::thread> workers_;
};

}  // namespace qm::service
