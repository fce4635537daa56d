/*
 * Formats a wall-clock time point as local-time text. Each function converts the time through
 * platform::ToLocalTime and fills a fixed buffer with snprintf. Rfc3339 can also append a
 * truncated fraction of the second, and it always appends the UTC offset that ToLocalTime reports.
 */
#include "base/timefmt.h"

#include <cstdio>
#include <ctime>
#include <cstdlib>

#include "platform/platform.h"

namespace qm {
namespace {

platform::LocalTime Local(WallClock::time_point t) {
  return platform::ToLocalTime(WallClock::to_time_t(t));
}

}  // namespace

std::string Timestamp(WallClock::time_point t) {
  const auto lt = Local(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                lt.minute, lt.second);
  return buf;
}

std::string Rfc3339(WallClock::time_point t) { return Rfc3339(t, 0); }

std::string Rfc3339(WallClock::time_point t, int fraction_digits) {
  const std::time_t seconds = WallClock::to_time_t(t);
  const auto lt = platform::ToLocalTime(seconds);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.year, lt.month, lt.day,
                        lt.hour, lt.minute, lt.second);
  if (fraction_digits > 0) {
    // to_time_t may round instead of cut on some systems.
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - WallClock::from_time_t(seconds)).count();
    if (nanos < 0) nanos = 0;
    const int digits = fraction_digits > 9 ? 9 : fraction_digits;
    // The fraction is cut by dividing: with 3 digits, 123456789 ns is divided six times to 123 and
    // printed ".123", while 5000000 ns prints ".005".
    for (int i = digits; i < 9; ++i) nanos /= 10;
    n += std::snprintf(buf + n, sizeof buf - n, ".%0*lld", digits, nanos);
  }
  if (lt.utc_offset_seconds == 0) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    // The offset is taken in whole minutes: -19800 s gives 330 minutes, written "-05:30".
    const long off = std::labs(lt.utc_offset_seconds) / 60;
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", lt.utc_offset_seconds < 0 ? '-' : '+',
                  off / 60, off % 60);
  }
  return buf;
}

std::string PlainLogStamp(WallClock::time_point t) {
  const auto lt = Local(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                lt.minute, lt.second);
  return buf;
}

}  // namespace qm
