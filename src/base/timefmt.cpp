#include "base/timefmt.h"

#include <cstdio>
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

std::string Rfc3339(WallClock::time_point t) {
  const auto lt = Local(t);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.year, lt.month, lt.day,
                        lt.hour, lt.minute, lt.second);
  if (lt.utc_offset_seconds == 0) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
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
