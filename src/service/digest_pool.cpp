#include "service/digest_pool.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace qm::service {

DigestPool::DigestPool(std::vector<Job> jobs, std::size_t ahead, std::size_t max_threads, PassOver pass_over)
    : jobs_(std::move(jobs)),
      pass_over_(std::move(pass_over)),
      large_(jobs_.size(), -1),
      ahead_(std::max<std::size_t>(ahead, 1)) {
  if (max_threads == 0) max_threads = std::max(1u, std::thread::hardware_concurrency());
  // More workers than files allowed ahead would only wait.
  max_threads_ = std::min(max_threads, ahead_);
}

DigestPool::~DigestPool() {
  give_up_.store(true);  // a worker in a large file need not finish it
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // ready_ goes with the object, closing what was never taken.
}

namespace {

// A size that cannot be read (also a path the file system library cannot
// express) only costs the overlap: Prepare then meets the file in turn.
bool WorthHandingOver(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return !ec && size >= kDigestAheadFrom;
}

}  // namespace

bool DigestPool::GivenUp() const { return give_up_.load() || platform::InterruptRequested(); }

DigestPool::Ready DigestPool::Finish(std::size_t index, std::chrono::system_clock::time_point started,
                                     OpenedFile file) {
  Ready ready{jobs_[index].tag, DigestOpened(std::move(file), [this] { return GivenUp(); }), started};
  if (pass_over_ && ready.file.stage() == PreparedFile::Stage::kReady && pass_over_(ready.file)) {
    ready.file.Close();
    ready.passed_over = true;
  }
  return ready;
}

bool DigestPool::HasRoom() const {
  return open_ready_ + in_progress_ < ahead_ && ready_.size() < ahead_ + kPassedOverAhead;
}

bool DigestPool::HalfFree() const {
  return 2 * (open_ready_ + in_progress_) <= ahead_ && 2 * ready_.size() <= ahead_ + kPassedOverAhead;
}

bool DigestPool::WorkerMayClaim() {
  if (stopping_) return false;
  if (!handed_.empty()) return true;  // in the window already
  if (next_ == jobs_.size() || !HasRoom()) return false;
  if (share_small_) return true;  // whatever its size
  if (large_[next_] < 0) large_[next_] = WorthHandingOver(jobs_[next_].path) ? 1 : 0;
  return large_[next_] == 1;
}

void DigestPool::AddWorker() {
  if (idle_ == 0 && workers_.size() < max_threads_) workers_.emplace_back([this] { Work(); });
}

void DigestPool::Work() {
  platform::BlockInterruptsInThisThread();
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || WorkerMayClaim(); });
    --idle_;
    if (stopping_) return;
    std::optional<Ready> ready;
    if (!handed_.empty()) {
      Handed handed = std::move(handed_.front());
      handed_.pop_front();
      lock.unlock();
      ready.emplace(Finish(handed.index, handed.started, std::move(handed.file)));
    } else {
      const std::size_t index = next_++;
      const auto started = std::chrono::system_clock::now();
      ++in_progress_;
      done_.notify_all();  // the caller may go on with the files after it
      lock.unlock();
      ready.emplace(Finish(index, started, OpenToDigest(jobs_[index].path)));
    }
    lock.lock();
    --in_progress_;
    if (!ready->passed_over) ++open_ready_;
    ready_.push_back(std::move(*ready));
    done_.notify_all();
  }
}

std::optional<DigestPool::Ready> DigestPool::Next() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A worker whose digest an interrupt gave up wakes this wait too.
    if (GivenUp()) return std::nullopt;
    if (!ready_.empty()) {
      Ready ready = std::move(ready_.front());
      ready_.pop_front();
      if (!ready.passed_over) --open_ready_;
      // Room for one more ahead. A worker sharing small files is woken once
      // half the window is free: a wake-up costs about what a small file does.
      if (!share_small_ || HalfFree()) work_.notify_one();
      return ready;
    }
    if (next_ == jobs_.size()) {
      if (in_progress_ == 0) return std::nullopt;
      done_.wait(lock, [this] { return !ready_.empty(); });
      continue;
    }
    // A file a worker found large: it takes it, and the caller goes on with
    // the files after it once it has (or takes whichever is ready first).
    if (large_[next_] == 1) {
      if (HasRoom()) AddWorker();
      work_.notify_one();
      const std::size_t seen = next_;
      done_.wait(lock, [&] { return !ready_.empty() || next_ != seen; });
      continue;
    }
    // The caller's own: opened here, outside the lock, and its size read
    // from the open file (no status call by name). A large one goes to a
    // worker while there is room ahead; the caller digests the others.
    const std::size_t index = next_++;
    const auto started = std::chrono::system_clock::now();
    if (!share_small_) work_.notify_one();  // the job after it may be one for a worker
    lock.unlock();
    OpenedFile opened = OpenToDigest(jobs_[index].path);
    if (opened.size() >= kDigestAheadFrom) {
      lock.lock();
      if (HasRoom()) {
        handed_.push_back({index, started, std::move(opened)});
        ++in_progress_;
        AddWorker();
        work_.notify_one();
        continue;
      }
      lock.unlock();
    }
    Ready ready = Finish(index, started, std::move(opened));
    lock.lock();
    if (ready.file.stage() == PreparedFile::Stage::kStopped) return std::nullopt;
    // A long run of small files ahead, and a core to spare: share them. The
    // caller prepares files too, so it leaves one core to itself.
    if (!share_small_ && max_threads_ > 1 && jobs_.size() - next_ >= kShareSmallFrom) {
      share_small_ = true;
      for (std::size_t started_workers = workers_.size(); started_workers + 1 < max_threads_; ++started_workers) {
        AddWorker();
      }
      work_.notify_all();  // a worker waiting for a large file may claim now
    }
    return ready;
  }
}

}  // namespace qm::service
