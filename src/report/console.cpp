#include "report/console.h"

#include <cstdio>

#include "platform/platform.h"

namespace qm::report {

namespace {

class StdoutWriter final : public Console {
 public:
  bool Write(std::string_view text) override {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The bar redraws in place; a line held in a buffer would never show.
    return std::fflush(stdout) == 0 && written;
  }
  void WriteRed(std::string_view text) override { platform::WriteRed(text); }
};

class SteadyTime final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Console& StdoutConsole() {
  static StdoutWriter console;
  return console;
}

const Clock& SteadyClock() {
  static const SteadyTime clock;
  return clock;
}

}  // namespace qm::report
