/*
 * Tests the retry helpers as pure functions: the Retry-After reader takes the current time as an
 * argument and the back-off takes its random draw as one, so every expected wait is exact. The
 * window tests drive InFlightWindow by hand, pairing each NoteSend ticket with the throttle or
 * answer that follows it.
 */
#include "service/retry.h"

#include <curl/curl.h>

#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qm::service {
namespace {

using namespace std::chrono_literals;

// 2015-10-21 07:28:00 UTC in the three date forms HTTP allows.
constexpr std::time_t kDate = 1445412480;

// One Retry-After value, the clock in seconds at which it is read, and the wait expected, or
// nullopt when the value must be rejected.
struct RetryAfterCase {
  std::string value;
  std::time_t now;
  std::optional<Millis> want;
};

// Delta-seconds and all three date forms are accepted, with dates measured from `now` and clamped
// to zero once past. Values beyond a year clamp to 365 days, and empty, negative, fractional or
// worded values are rejected.
TEST(ParseRetryAfter, ReadsSecondsAndDates) {
  const RetryAfterCase cases[] = {
      {"0", 0, 0ms},
      {"5", 0, 5000ms},
      {"120", 0, 120000ms},
      {"99999999999", 0, Millis(std::chrono::hours(24 * 365))},  // absurdly long: "a long time", no overflow
      {"Wed, 21 Oct 2015 07:28:00 GMT", kDate - 30, 30000ms},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", kDate - 2, 2000ms},
      {"Wed Oct 21 07:28:00 2015", kDate - 7, 7000ms},
      {"Wed, 21 Oct 2015 07:28:00 GMT", kDate + 100, 0ms},  // already past: go at once
      {"", 0, std::nullopt},
      {"-1", 0, std::nullopt},
      {"1.5", 0, std::nullopt},
      {"soon", 0, std::nullopt},
  };
  for (const RetryAfterCase& c : cases) {
    const std::optional<Millis> got = ParseRetryAfter(c.value, c.now);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->count(), c.want->count()) << c.value;
    }
  }
}

TEST(RetryWait, RetryAfterWinsUpToTheCap) {
  const RetryPolicy policy{5, 1000ms, 60000ms};
  // A Retry-After of 3000 ms is used as given, with the random 0.9 playing no part; 0 ms means go
  // at once, and an hour is cut to the 60000 ms cap.
  EXPECT_EQ(RetryWait(policy, 1, 3000ms, 0.9), 3000ms);
  EXPECT_EQ(RetryWait(policy, 4, 0ms, 0.9), 0ms);
  EXPECT_EQ(RetryWait(policy, 1, 3600000ms, 0.0), 60000ms);
}

// The expected waits fit d/2 + random * d/2 with d = min(1000 * 2^(retry-1), 60000), truncated to
// whole ms. For example, retry 3 at 0.999 gives 2000 + 1998 = 3998, and retry 7 doubles to 64000,
// is capped to 60000 and gives 30000 + 29970.
TEST(RetryWait, BackOffDoublesWithJitterInItsUpperHalf) {
  const RetryPolicy policy{50, 1000ms, 60000ms};
  struct Case {
    long long retry;
    double random;
    Millis want;
  };
  const Case cases[] = {
      {1, 0.0, 500ms},     {1, 0.5, 750ms},     {1, 0.999, 999ms},  // about 1 s at first
      {2, 0.0, 1000ms},    {3, 0.0, 2000ms},    {3, 0.999, 3998ms},
      {7, 0.0, 30000ms},   {7, 0.999, 59970ms},                     // 64 s capped to 60 s
      {40, 0.0, 30000ms},  {1LL << 40, 0.999, 59970ms},             // no overflow however many
  };
  for (const Case& c : cases) EXPECT_EQ(RetryWait(policy, c.retry, std::nullopt, c.random), c.want) << c.retry;
}

TEST(IsThrottled, OnlyTooManyRequestsAndUnavailable) {
  for (long status : {200L, 302L, 400L, 408L, 425L, 500L, 502L, 504L}) EXPECT_FALSE(IsThrottled(status)) << status;
  EXPECT_TRUE(IsThrottled(429));
  EXPECT_TRUE(IsThrottled(503));
}

// A throttle on a send made before the latest halving counts with the burst already handled. So
// the twelve throttles here halve 16 to 8 only once, the later send halves 8 to 4, and each answer
// adds one back up to the cap.
TEST(InFlightWindow, HalvesOncePerBurstAndGrowsByOne) {
  InFlightWindow window(16);
  EXPECT_EQ(window.size(), 16);
  std::uint64_t sends[16];
  for (auto& send : sends) send = window.NoteSend();
  // Twelve of the sixteen come back throttled: one signal, one halving.
  for (int i = 0; i < 12; ++i) window.OnThrottled(sends[i]);
  EXPECT_EQ(window.size(), 8);
  // A request sent after the halving that is throttled halves again.
  const std::uint64_t later = window.NoteSend();
  window.OnThrottled(later);
  EXPECT_EQ(window.size(), 4);
  window.OnAnswered();
  EXPECT_EQ(window.size(), 5);
  for (int i = 0; i < 40; ++i) window.OnAnswered();
  EXPECT_EQ(window.size(), 16) << "grows back to the cap and no further";
}

TEST(InFlightWindow, NeverBelowOneNorAboveTheCap) {
  InFlightWindow window(3);
  // Each send here follows the previous halving, so every throttle counts: 3 drops to 1 and stays
  // there, and a cap of 0 is raised to 1.
  for (int i = 0; i < 10; ++i) window.OnThrottled(window.NoteSend());
  EXPECT_EQ(window.size(), 1);
  InFlightWindow zero(0);
  EXPECT_EQ(zero.cap(), 1);
  zero.OnAnswered();
  EXPECT_EQ(zero.size(), 1);
}

}  // namespace
}  // namespace qm::service
