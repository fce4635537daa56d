/*
 * Builds each audit line from a per-run LineIdentity, a time point and the JSON message, in the
 * classic, RFC 3164 or RFC 5424 layout, and wraps a line for TCP with a decimal length prefix.
 * Priority gives the number that FormatLine writes between angle brackets, but only through the
 * caller storing it in LineIdentity.priority; FormatLine never looks at the facility itself. The
 * timestamps come from the shared Rfc3339 formatter, except in RFC 3164, which builds its
 * month-name form from platform local time.
 */
#include "audit/syslog_line.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/timefmt.h"
#include "platform/platform.h"

namespace qm::audit {

namespace {

constexpr std::string_view kTag = "signInfo";
constexpr int kSeverityInformational = 6;

// RFC 3164 names the months in English whatever the locale.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Jan  2 15:04:05": the day padded with a blank, no year, no zone.
std::string Rfc3164Time(WallClock::time_point now) {
  const auto lt = platform::ToLocalTime(WallClock::to_time_t(now));
  char buf[32];
  // lt.month runs from 1 to 12 here: (1 + 11) % 12 = 0 picks "Jan" and (12 + 11) % 12 = 11 picks
  // "Dec".
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", kMonths[(lt.month + 11) % 12], lt.day, lt.hour, lt.minute,
                lt.second);
  return buf;
}

// "2006-01-02T15:04:05.000000+08:00" (or "...Z"): RFC 3339 with the six
// fraction digits RFC 5424 allows, so lines of one second keep their order.
std::string Rfc5424Time(WallClock::time_point now) { return Rfc3339(now, 6); }

}  // namespace

int Priority(config::SyslogFormatKind format, std::optional<int> facility) {
  // Without a facility, classic gives 0 * 8 + 6 = 6 ("<6>") and the standard formats give 1 * 8 +
  // 6 = 14 ("<14>"); a facility of 4 gives 38 in any format.
  const int fallback = format == config::SyslogFormatKind::kClassic ? 0 : 1;
  return facility.value_or(fallback) * 8 + kSeverityInformational;
}

std::string FormatLine(config::SyslogFormatKind format, const LineIdentity& identity, WallClock::time_point now,
                       std::string_view json) {
  const std::string priority = "<" + std::to_string(identity.priority) + ">";
  std::string line;
  line.reserve(96 + identity.host.size() + json.size());
  switch (format) {
    case config::SyslogFormatKind::kClassic:
      // The classic form puts a blank after the priority and uses whole-second RFC 3339 time; in
      // RFC 3164 the stamp follows "<N>" directly.
      line.append(priority).append(" ").append(Rfc3339(now)).append(" ").append(identity.host).append(" ");
      line.append(kTag).append("[").append(identity.pid).append("]: ").append(json).append("\n");
      break;
    case config::SyslogFormatKind::kRfc3164:
      line.append(priority).append(Rfc3164Time(now)).append(" ").append(identity.host).append(" ");
      line.append(kTag).append("[").append(identity.pid).append("]: ").append(json);
      break;
    case config::SyslogFormatKind::kRfc5424:
      // The "1" is the RFC 5424 version field, and the two "-" after the pid are the nil message
      // id and the nil structured data.
      line.append(priority).append("1 ").append(Rfc5424Time(now)).append(" ");
      line.append(identity.host.empty() ? std::string_view("-") : std::string_view(identity.host)).append(" ");
      line.append(kTag).append(" ").append(identity.pid).append(" - - ").append(json);
      break;
  }
  return line;
}

std::string OctetCountedFrame(std::string_view line) {
  // The count is of bytes, not characters: the line "hello" gives the frame "5 hello".
  std::string frame = std::to_string(line.size());
  frame.reserve(frame.size() + 1 + line.size());
  frame.append(" ").append(line);
  return frame;
}

}  // namespace qm::audit
