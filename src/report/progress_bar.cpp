/*
 * Implements the console progress bar. Each call to Add takes the mutex, advances the done count,
 * may record a rate sample, and then redraws: it blanks the widest line drawn so far and writes a
 * fresh one. The estimate of time left divides the remaining count by the average of the recent
 * files-per-second samples. Before the first sample exists, it falls back to the overall rate
 * since construction. The constructor draws the first line, so the bar shows before any file
 * finishes.
 */
#include "report/progress_bar.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <utility>

#include "report/cell_width.h"
#include "report/duration.h"

namespace qm::report {

namespace {

constexpr int kCells = 40;
constexpr std::size_t kMaxSamples = 10;
constexpr std::chrono::milliseconds kSampleInterval{500};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Whole seconds of `seconds`, cut; clamped so that the nanoseconds fit.
std::chrono::nanoseconds WholeSeconds(double seconds) {
  // 9e9 seconds is 9e18 nanoseconds, just below the largest long long (about 9.22e18), so the
  // conversion to nanoseconds cannot overflow.
  constexpr double kMax = 9'000'000'000.0;  // about 285 years
  // Written as a negation so that NaN, as well as zero and negative values, gives zero.
  if (!(seconds > 0)) return std::chrono::nanoseconds{0};
  return std::chrono::seconds{static_cast<long long>(std::min(seconds, kMax))};
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

ProgressBar::ProgressBar(long long total, std::string description, Console& console, const Clock& clock)
    : total_(total),
      description_(std::move(description)),
      console_(console),
      clock_(clock),
      created_(clock.Now()),
      sample_time_(created_) {
  std::lock_guard lock(mutex_);
  Draw(created_);
}

Status ProgressBar::Add(long long count) {
  std::lock_guard lock(mutex_);
  // Comparing against total_ - done_ rather than done_ + count avoids overflowing on a huge count.
  // With a total of 0, every count of at least 1 is refused.
  if (count < 1 || count > total_ - done_) return Error{"进度超出总数"};
  done_ += count;
  const Instant now = clock_.Now();
  TakeRateSample(now);
  if (!Draw(now)) return Error{"写入标准输出失败"};
  return std::nullopt;
}

void ProgressBar::TakeRateSample(Instant now) {
  const auto since = now - sample_time_;
  // A sample needs more than 500 ms since the last one; for example, 30 files over 1.5 s give a
  // sample of 20 files per second.
  if (since <= kSampleInterval) return;
  samples_.push_back(static_cast<double>(done_ - sample_done_) / Seconds(since));
  if (samples_.size() > kMaxSamples) samples_.pop_front();
  sample_time_ = now;
  sample_done_ = done_;
}

double ProgressBar::Rate(Instant now) const {
  if (!samples_.empty()) return std::accumulate(samples_.begin(), samples_.end(), 0.0) / samples_.size();
  if (done_ == 0) return 0;
  // Files done within no measurable time: nothing left to wait for.
  const double seconds = Seconds(now - created_);
  // An infinite rate makes Line's 1 / rate zero, so the time left shows as zero.
  return seconds > 0 ? done_ / seconds : INFINITY;
}

std::string ProgressBar::Line(Instant now) const {
  const double fraction = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 0;
  // Both values are truncated: 37 of 120 gives a fraction of 0.308, 30 percent and 12 of the 40
  // cells.
  const int percent = static_cast<int>(100 * fraction);
  const int filled = static_cast<int>(kCells * fraction);

  char percent_text[16];
  std::snprintf(percent_text, sizeof percent_text, "%4d", percent);
  std::string line = "\r" + description_ + percent_text + "% |" + Repeat("█", filled) +
                     std::string(kCells - filled, ' ') + "| (" + std::to_string(done_) + "/" +
                     std::to_string(total_) + ")";
  // The elapsed and remaining times are shown only while the truncated percent is below 100.
  if (percent != 100) {
    const double rate = Rate(now);
    const double remaining = rate > 0 ? static_cast<double>(total_ - done_) * (1 / rate) : 0;
    line += " [" + DurationText(WholeSeconds(Seconds(now - created_))) + ":" +
            DurationText(WholeSeconds(remaining)) + "]";
  }
  return line;
}

bool ProgressBar::Draw(Instant now) {
  // Overwrites the widest line drawn so far with spaces, so a shorter new line leaves no leftover
  // characters.
  if (!console_.Write("\r" + std::string(widest_, ' ') + "\r")) return false;
  const std::string line = Line(now);
  // The line that reaches the total is the last one (Add refuses to go
  // further), so its width never needs blanking.
  if (done_ < total_) widest_ = std::max(widest_, CellWidth(line));
  return console_.Write(line);
}

}  // namespace qm::report
