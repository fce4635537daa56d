/*
 * Checks DurationText over a table of nanosecond counts, from zero to both ends of the long long
 * range. Also checks ElapsedLine, which puts a line feed and 耗时 before that text. PrintElapsed
 * hands that line to a Console in one write, and the RecordingConsole fake captures it.
 */
#include "report/duration.h"

#include <gtest/gtest.h>

#include <limits>

#include "fakes.h"

namespace qm::report {
namespace {

using std::chrono::nanoseconds;

struct DurationCase {
  long long ns;
  const char* text;
};

class DurationTextTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTextTest, Formats) { EXPECT_EQ(DurationText(nanoseconds{GetParam().ns}), GetParam().text); }

// Nanoseconds per millisecond, second, minute and hour, so cases read in those units. For example,
// 2 * kMin + 3 * kS is 123 s and prints "2m3s".
constexpr long long kMs = 1'000'000, kS = 1'000'000'000, kMin = 60 * kS, kH = 60 * kMin;

// Below a minute, the largest unit that fits is used, with a fraction trimmed of trailing zeros:
// 1'500 ns gives "1.5µs". From a minute up, hours and minutes are whole and only seconds keep a
// fraction. A negative value gets a leading minus.
INSTANTIATE_TEST_SUITE_P(
    Table, DurationTextTest,
    ::testing::Values(
        DurationCase{0, "0s"}, DurationCase{1, "1ns"}, DurationCase{750, "750ns"}, DurationCase{999, "999ns"},
        DurationCase{1'000, "1µs"}, DurationCase{1'500, "1.5µs"}, DurationCase{999'999, "999.999µs"},
        DurationCase{kMs, "1ms"}, DurationCase{1'500'000, "1.5ms"}, DurationCase{1'000'001, "1.000001ms"},
        DurationCase{kS - 1, "999.999999ms"}, DurationCase{kS, "1s"}, DurationCase{1'234'567'891, "1.234567891s"},
        DurationCase{59'999 * kMs, "59.999s"}, DurationCase{kMin, "1m0s"}, DurationCase{2 * kMin + 3 * kS, "2m3s"},
        DurationCase{kH, "1h0m0s"}, DurationCase{kH + kS / 2, "1h0m0.5s"}, DurationCase{kH + 2 * kMin, "1h2m0s"},
        DurationCase{100 * kH + 10 * kS, "100h0m10s"}, DurationCase{-1'500'000, "-1.5ms"},
        DurationCase{-(2 * kMin + 3 * kS), "-2m3s"},
        DurationCase{std::numeric_limits<long long>::max(), "2562047h47m16.854775807s"},
        DurationCase{std::numeric_limits<long long>::min(), "-2562047h47m16.854775808s"}));

TEST(ElapsedLineTest, StartsWithLineFeedAndEndsWithoutOne) {
  EXPECT_EQ(ElapsedLine(nanoseconds{1'500'000}), "\n耗时1.5ms");
  EXPECT_EQ(ElapsedLine(nanoseconds{0}), "\n耗时0s");
}

TEST(ElapsedLineTest, PrintElapsedWritesTheLineOnce) {
  test::RecordingConsole console;
  // The duration is given as 123 seconds rather than nanoseconds, and comes out as one write
  // ending in "2m3s".
  PrintElapsed(std::chrono::seconds{123}, console);
  EXPECT_EQ(console.Writes(), std::vector<std::string>{"\n耗时2m3s"});
}

}  // namespace
}  // namespace qm::report
