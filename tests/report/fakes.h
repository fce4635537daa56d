#pragma once
// A console that records every write and a clock set by hand, so that the
// bar's and the report's output can be checked byte for byte.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "report/console.h"

namespace qm::report::test {

// `n` filled cells of the bar.
inline std::string Filled(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "█";
  return out;
}

class RecordingConsole : public Console {
 public:
  struct Piece {
    std::string text;
    bool red;
    bool operator==(const Piece&) const = default;
  };

  // Writes numbered from `first_failing` on (counting from 0) fail and are
  // not recorded; red writes are not counted.
  explicit RecordingConsole(std::size_t first_failing = SIZE_MAX) : first_failing_(first_failing) {}

  bool Write(std::string_view text) override {
    if (writes_++ >= first_failing_) return false;
    pieces.push_back({std::string(text), false});
    return true;
  }
  // The plain writes tried so far, failed ones included.
  std::size_t attempts() const { return writes_; }
  void WriteRed(std::string_view text) override { pieces.push_back({std::string(text), true}); }

  // The plain writes only, in order.
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& p : pieces)
      if (!p.red) out.push_back(p.text);
    return out;
  }

  std::vector<Piece> pieces;

 private:
  std::size_t first_failing_;
  std::size_t writes_ = 0;
};

class ManualClock : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return now_; }
  // Sets the time to `since_start` after the clock's start.
  void At(std::chrono::milliseconds since_start) { now_ = kStart + since_start; }

 private:
  static constexpr std::chrono::steady_clock::time_point kStart{std::chrono::hours(1000)};
  std::chrono::steady_clock::time_point now_ = kStart;
};

}  // namespace qm::report::test
