#pragma once
// The batch progress bar: one console line, redrawn in place after every
// file that succeeded, with the count and an estimate of the time left.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "base/error.h"
#include "report/console.h"

namespace qm::report {

class ProgressBar {
 public:
  // Draws the first line (0 %, no cell filled) at once. A bar with a total
  // of 0 is finished by that first drawing. Write failures here are ignored;
  // the next Add reports them.
  ProgressBar(long long total, std::string description, Console& console = StdoutConsole(),
              const Clock& clock = SteadyClock());

  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Counts `count` more files done (1 unless a caller draws several at
  // once) and redraws the line. Fails, drawing nothing, when that would go
  // beyond the total (always with a total of 0); fails when the console
  // refuses a write.
  Status Add(long long count = 1);

 private:
  using Instant = std::chrono::steady_clock::time_point;

  void TakeRateSample(Instant now);
  double Rate(Instant now) const;
  std::string Line(Instant now) const;
  // Blanks the line and draws the current one; false when a write failed.
  bool Draw(Instant now);

  const long long total_;
  const std::string description_;
  Console& console_;
  const Clock& clock_;
  const Instant created_;

  std::mutex mutex_;
  long long done_ = 0;
  std::deque<double> samples_;  // files per second, the latest ten at most
  Instant sample_time_;
  long long sample_done_ = 0;
  std::size_t widest_ = 0;  // cells of the widest line drawn so far
};

}  // namespace qm::report
