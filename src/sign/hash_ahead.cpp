/*
 * Prepares the next file of a list on one worker thread while the caller handles the current one.
 * Take hands over the result for an index submitted earlier, or prepares it on the caller's
 * thread, and then submits the next index. At most one job and one finished result are held at a
 * time.
 */
#include "sign/hash_ahead.h"

#include "platform/platform.h"

namespace qm::sign {

HashAhead::HashAhead(const std::vector<std::string>& paths) : paths_(paths), worker_([this] { Work(); }) {}

HashAhead::~HashAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void HashAhead::Work() {
  // This keeps Ctrl-C and termination requests off the worker.
  platform::BlockInterruptsInThisThread();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || job_.has_value(); });
    if (stopping_) return;
    const std::size_t index = *job_;
    job_.reset();
    // The lock is released while preparing, so Take can submit work and the destructor can set
    // stopping_ in the meantime.
    lock.unlock();
    service::PreparedFile prepared = service::Prepare(paths_[index]);
    lock.lock();
    done_.emplace(std::move(prepared));
    done_index_ = index;
    wake_.notify_all();
  }
}

service::PreparedFile HashAhead::Take(std::size_t index, std::size_t next) {
  std::optional<service::PreparedFile> result;
  {
    std::unique_lock lock(mutex_);
    if (submitted_ == index) {
      wake_.wait(lock, [&] { return done_index_ && *done_index_ == index; });
      result.emplace(std::move(*done_));
      done_.reset();
      done_index_.reset();
    }
    if (next < paths_.size()) {
      job_ = next;
      submitted_ = next;
      wake_.notify_all();
    }
  }
  // Any index that was not submitted ahead, such as the first, is prepared here on the caller's
  // thread.
  if (!result) result.emplace(service::Prepare(paths_[index]));
  return std::move(*result);
}

}  // namespace qm::sign
