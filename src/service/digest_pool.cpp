#include "service/digest_pool.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace qm::service {

DigestPool::DigestPool(std::vector<Job> jobs, std::size_t ahead, std::size_t max_threads)
    : jobs_(std::move(jobs)), large_(jobs_.size(), -1), ahead_(std::max<std::size_t>(ahead, 1)) {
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

bool DigestPool::WorkerMayClaim() {
  if (stopping_ || next_ == jobs_.size() || ready_.size() + in_progress_ >= ahead_) return false;
  if (large_[next_] < 0) large_[next_] = WorthHandingOver(jobs_[next_].path) ? 1 : 0;
  return large_[next_] == 1;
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
    PreparedFile file = Prepare(jobs_[index].path, [this] { return GivenUp(); });
    lock.lock();
    --in_progress_;
    ready_.push_back({jobs_[index].tag, std::move(file), started});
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
      work_.notify_one();  // room for one more ahead
      return ready;
    }
    if (next_ == jobs_.size()) {
      if (in_progress_ == 0) return std::nullopt;
      done_.wait(lock, [this] { return !ready_.empty(); });
      continue;
    }
    if (large_[next_] < 0) large_[next_] = WorthHandingOver(jobs_[next_].path) ? 1 : 0;
    if (large_[next_] == 0) {
      const std::size_t index = next_++;
      const auto started = std::chrono::system_clock::now();
      work_.notify_one();  // the job after it may be one for a worker
      lock.unlock();
      PreparedFile file = Prepare(jobs_[index].path, [this] { return GivenUp(); });
      lock.lock();
      if (file.stage() == PreparedFile::Stage::kStopped) return std::nullopt;
      return Ready{jobs_[index].tag, std::move(file), started};
    }
    // A large file: a worker takes it, and the caller goes on with the small
    // files after it (or waits for whichever file is ready first).
    const bool room = ready_.size() + in_progress_ < ahead_;
    if (room && idle_ == 0 && workers_.size() < max_threads_) workers_.emplace_back([this] { Work(); });
    work_.notify_one();
    const std::size_t seen = next_;
    done_.wait(lock, [&] { return !ready_.empty() || next_ != seen; });
  }
}

}  // namespace qm::service
