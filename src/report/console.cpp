/*
 * Provides the shared console and clock instances: standard output with red through the platform
 * layer, a sink that drops every write, and the steady clock. Each is a function-local static,
 * built on its first call and shared by every caller after that.
 */
#include "report/console.h"

#include "platform/platform.h"

namespace qm::report {

namespace {

class StdoutWriter final : public Console {
 public:
  // The bar redraws in place; a line held in a buffer would never show.
  bool Write(std::string_view text) override { return platform::WriteStandard(platform::StandardStream::kOutput, text); }
  void WriteRed(std::string_view text) override { platform::WriteRed(text); }
};

class Discard final : public Console {
 public:
  // Reports success, so callers treat the discarded text as written.
  bool Write(std::string_view) override { return true; }
  void WriteRed(std::string_view) override {}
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

Console& NullConsole() {
  static Discard console;
  return console;
}

const Clock& SteadyClock() {
  static const SteadyTime clock;
  return clock;
}

}  // namespace qm::report
