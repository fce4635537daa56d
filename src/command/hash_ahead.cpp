#include "command/hash_ahead.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace qm::command {

namespace {

// Handing a file to the worker and back costs two thread wake-ups, which on
// a busy two-core machine came to about 70 us a file: a batch of 1 KiB files
// ran 40% slower with every file digested ahead than with none. SM3 needs
// about that long for 16 KiB, so smaller files (and anything that is no
// regular file, which fails at once) are prepared in turn on the caller.
constexpr std::uintmax_t kAheadFrom = 16 * 1024;

// A size that cannot be read (also a path the file system library cannot
// express) only costs the overlap: Prepare then meets the file in turn.
bool WorthDigestingAhead(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return !ec && size >= kAheadFrom;
}

}  // namespace

HashAhead::HashAhead(const std::vector<std::string>& paths) : paths_(paths), worker_([this] { Work(); }) {}

HashAhead::~HashAhead() {
  give_up_.store(true);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool HashAhead::Stopped() const { return give_up_.load() || platform::InterruptRequested(); }

void HashAhead::Work() {
  platform::BlockInterruptsInThisThread();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || job_.has_value(); });
    if (stopping_) return;
    const std::size_t index = *job_;
    job_.reset();
    lock.unlock();
    service::PreparedFile prepared = service::Prepare(paths_[index], [this] { return Stopped(); });
    lock.lock();
    done_.emplace(std::move(prepared));
    done_index_ = index;
    wake_.notify_all();
  }
}

service::PreparedFile HashAhead::Take(std::size_t index, std::size_t next) {
  const bool ahead = next < paths_.size() && WorthDigestingAhead(paths_[next]);
  std::optional<service::PreparedFile> result;
  {
    std::unique_lock lock(mutex_);
    if (submitted_ == index) {
      wake_.wait(lock, [&] { return done_index_ && *done_index_ == index; });
      result.emplace(std::move(*done_));
      done_.reset();
      done_index_.reset();
    }
    if (ahead) {
      job_ = next;
      submitted_ = next;
      wake_.notify_all();
    }
  }
  if (!result) result.emplace(service::Prepare(paths_[index], [this] { return Stopped(); }));
  return std::move(*result);
}

}  // namespace qm::command
