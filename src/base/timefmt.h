#pragma once
// The three time forms the tool writes, all in local time.

#include <chrono>
#include <string>

namespace qm {

using WallClock = std::chrono::system_clock;

// "2006.01.02 15:04:05": signature records and the Time of audit messages.
std::string Timestamp(WallClock::time_point t = WallClock::now());

// RFC 3339 with whole seconds: "2006-01-02T15:04:05+08:00", or "...Z" when
// the local offset is zero. Log lines and syslog lines.
std::string Rfc3339(WallClock::time_point t = WallClock::now());

// RFC 3339 with `fraction_digits` (0 to 9) digits of the second, cut, not
// rounded: "2006-01-02T15:04:05.000+08:00" with 3. RFC 5424 syslog lines and
// the report file.
std::string Rfc3339(WallClock::time_point t, int fraction_digits);

// "2006/01/02 15:04:05": the prefix of the plain logger on standard error.
std::string PlainLogStamp(WallClock::time_point t = WallClock::now());

}  // namespace qm
