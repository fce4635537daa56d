/*
 * Checks the three text forms of a time point in the local zone set by WithZone. These are a
 * dotted date with seconds, RFC 3339 with a numeric offset or Z for UTC, and a slash-separated log
 * stamp. Rfc3339 also takes an optional count of fraction digits.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/test_support.h"

namespace qm {
namespace {

// Runs `body` with the local time zone set to `tz`.
template <class F>
void WithZone(const char* tz, F body) {
  test::ScopedZone zone(tz);
  body();
}

const auto kInstant = WallClock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC

TEST(TimeFormats, Utc) {
  WithZone("UTC0", [] {
    EXPECT_EQ(Timestamp(kInstant), "2023.11.14 22:13:20");
    EXPECT_EQ(Rfc3339(kInstant), "2023-11-14T22:13:20Z");
    EXPECT_EQ(PlainLogStamp(kInstant), "2023/11/14 22:13:20");
  });
}

TEST(TimeFormats, EastAndWestOffsets) {
  WithZone("CST-8", [] {
    EXPECT_EQ(Timestamp(kInstant), "2023.11.15 06:13:20");
    EXPECT_EQ(Rfc3339(kInstant), "2023-11-15T06:13:20+08:00");
  });
  // POSIX TZ offsets count westward as positive, so XXX+3:30 is three and a half hours behind UTC
  // and prints as -03:30.
  WithZone("XXX+3:30", [] { EXPECT_EQ(Rfc3339(kInstant), "2023-11-14T18:43:20-03:30"); });
}

TEST(TimeFormats, FractionsAreCutNotRounded) {
  // 999999 microseconds would round up into the next second. The cases show the fraction is cut to
  // the requested digits instead, and it is left out when no digits are asked for.
  const auto t = kInstant + std::chrono::microseconds(999'999);
  WithZone("UTC0", [&] {
    EXPECT_EQ(Rfc3339(t), "2023-11-14T22:13:20Z");
    EXPECT_EQ(Rfc3339(t, 3), "2023-11-14T22:13:20.999Z");
    EXPECT_EQ(Rfc3339(t, 6), "2023-11-14T22:13:20.999999Z");
    EXPECT_EQ(Rfc3339(kInstant, 3), "2023-11-14T22:13:20.000Z");
  });
  WithZone("CST-8", [&] { EXPECT_EQ(Rfc3339(t, 6), "2023-11-15T06:13:20.999999+08:00"); });
}

}  // namespace
}  // namespace qm
