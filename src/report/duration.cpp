#include "report/duration.h"

#include <cstdint>

namespace qm::report {

namespace {

// Puts the lowest `digits` decimal digits of `v` in front of `out` as a
// fraction, without trailing zeros (nothing when all are zero); returns `v`
// without those digits.
std::uint64_t TakeFraction(std::uint64_t v, int digits, std::string& out) {
  std::string decimals;
  bool significant = false;
  for (int i = 0; i < digits; ++i) {
    const char digit = static_cast<char>('0' + v % 10);
    significant = significant || digit != '0';
    if (significant) decimals.insert(decimals.begin(), digit);
    v /= 10;
  }
  if (significant) out = "." + decimals + out;
  return v;
}

void PrependInteger(std::uint64_t v, std::string& out) { out = std::to_string(v) + out; }

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too.
  const bool negative = count < 0;
  std::uint64_t v = negative ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);

  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  std::string out;
  if (v < kSecond) {
    if (v < kMicro) {
      out = "ns";
    } else if (v < kMilli) {
      out = "µs";
      v = TakeFraction(v, 3, out);
    } else {
      out = "ms";
      v = TakeFraction(v, 6, out);
    }
    PrependInteger(v, out);
  } else {
    out = "s";
    v = TakeFraction(v, 9, out);
    PrependInteger(v % 60, out);
    v /= 60;
    if (v > 0) {
      out = "m" + out;
      PrependInteger(v % 60, out);
      v /= 60;
      if (v > 0) {
        out = "h" + out;
        PrependInteger(v, out);
      }
    }
  }
  return negative ? "-" + out : out;
}

std::string ElapsedLine(std::chrono::nanoseconds d) { return "\n耗时" + DurationText(d); }

void PrintElapsed(std::chrono::nanoseconds d, Console& console) { console.Write(ElapsedLine(d)); }

}  // namespace qm::report
