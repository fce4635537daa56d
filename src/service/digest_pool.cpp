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

DigestPool::Ready DigestPool::PrepareJob(std::size_t index, std::chrono::system_clock::time_point started) {
  Ready ready{jobs_[index].tag, Prepare(jobs_[index].path, [this] { return GivenUp(); }), started};
  if (pass_over_ && ready.file.stage() == PreparedFile::Stage::kReady && pass_over_(ready.file)) {
    ready.file.Close();
    ready.passed_over = true;
  }
  return ready;
}

bool DigestPool::WorkerMayClaim() {
  if (stopping_ || next_ == jobs_.size() || ready_.size() + in_progress_ >= ahead_) return false;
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
    const std::size_t index = next_++;
    const auto started = std::chrono::system_clock::now();
    ++in_progress_;
    done_.notify_all();  // the caller may go on with the files after it
    lock.unlock();
    Ready ready = PrepareJob(index, started);
    lock.lock();
    --in_progress_;
    ready_.push_back(std::move(ready));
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
      // Room for one more ahead. A worker sharing small files is woken once
      // half the window is free: a wake-up costs about what a small file does.
      if (!share_small_ || 2 * (ready_.size() + in_progress_) <= ahead_) work_.notify_one();
      return ready;
    }
    if (next_ == jobs_.size()) {
      if (in_progress_ == 0) return std::nullopt;
      done_.wait(lock, [this] { return !ready_.empty(); });
      continue;
    }
    if (large_[next_] < 0) large_[next_] = WorthHandingOver(jobs_[next_].path) ? 1 : 0;
    if (large_[next_] == 0) {
      // A long run of small files ahead, and a core to spare: share them.
      // The caller prepares files too, so it leaves one core to itself.
      if (!share_small_ && max_threads_ > 1 && jobs_.size() - next_ >= kShareSmallFrom) {
        share_small_ = true;
        for (std::size_t started = workers_.size(); started + 1 < max_threads_; ++started) AddWorker();
        work_.notify_all();  // a worker waiting for a large file may claim now
      }
      const std::size_t index = next_++;
      const auto started = std::chrono::system_clock::now();
      if (!share_small_) work_.notify_one();  // the job after it may be one for a worker
      lock.unlock();
      Ready ready = PrepareJob(index, started);
      lock.lock();
      if (ready.file.stage() == PreparedFile::Stage::kStopped) return std::nullopt;
      return ready;
    }
    // A large file: a worker takes it, and the caller goes on with the small
    // files after it (or waits for whichever file is ready first).
    if (ready_.size() + in_progress_ < ahead_) AddWorker();
    work_.notify_one();
    const std::size_t seen = next_;
    done_.wait(lock, [&] { return !ready_.empty() || next_ != seen; });
  }
}

}  // namespace qm::service
