#pragma once
// The two side effects of the progress bar and the batch report, behind
// interfaces so that tests can record every write and drive time by hand.

#include <chrono>
#include <string_view>

namespace qm::report {

// Where the bar and the report write.
class Console {
 public:
  virtual ~Console() = default;

  // Writes `text` at once (no buffering left behind); false when it could
  // not be written completely.
  virtual bool Write(std::string_view text) = 0;

  // Writes `text` in red where the console can show colour, plainly
  // otherwise. Failures are not reported: nobody can act on them.
  virtual void WriteRed(std::string_view text) = 0;
};

// Standard output, flushed after every write; red through the platform layer.
Console& StdoutConsole();

// Takes every write and shows nothing: where a bar is drawn for nobody.
Console& NullConsole();

// Where the bar takes its instants from.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

// std::chrono::steady_clock.
const Clock& SteadyClock();

}  // namespace qm::report
