#pragma once
// The text of one audit line in each of the formats the writer speaks, and
// the octet-counting frame that carries a line over TCP.

#include <optional>
#include <string>
#include <string_view>

#include "base/timefmt.h"
#include "config/config.h"

namespace qm::audit {

// What stays the same in every line of one run.
struct LineIdentity {
  int priority = 6;  // facility * 8 + severity
  std::string host;
  std::string pid;
};

// The priority of the lines: severity informational (6) with the facility
// number given, or, without one, the facility each format has always had:
// 0 (kernel) for the classic line, 1 (user) for the standard formats.
int Priority(config::SyslogFormatKind format, std::optional<int> facility);

// One complete audit line carrying `json`, stamped with `now` (local time):
//   classic  "<6> 2006-01-02T15:04:05+08:00 HOST signInfo[PID]: JSON\n"
//   rfc3164  "<14>Jan  2 15:04:05 HOST signInfo[PID]: JSON"
//   rfc5424  "<14>1 2006-01-02T15:04:05.000000+08:00 HOST signInfo PID - - JSON"
// The classic line keeps its line feed; the standard lines end with the JSON,
// since there the message is the JSON and a receiver would keep a line feed
// as part of it. An empty host is written "-" in rfc5424 (its nil value).
std::string FormatLine(config::SyslogFormatKind format, const LineIdentity& identity, WallClock::time_point now,
                       std::string_view json);

// "LEN SP LINE", LEN being the decimal byte count of `line`: the TCP framing
// that needs nothing of the line's content, so a line feed inside a message
// cannot split it.
std::string OctetCountedFrame(std::string_view line);

}  // namespace qm::audit
