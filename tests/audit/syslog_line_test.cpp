// The audit line in each format, its priority and its TCP frame.
#include "audit/syslog_line.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qm::audit {
namespace {

using config::SyslogFormatKind;

// 2026-03-07 01:02:03.045600 UTC.
WallClock::time_point Moment() {
  // from_time_t gives whole seconds, and the added 45600 microseconds are the fraction that only
  // the RFC 5424 lines print, as .045600.
  return WallClock::from_time_t(1772845323) + std::chrono::microseconds(45600);
}

TEST(FormatLineTest, EachFormatExactly) {
  // The body appears unchanged at the end of every expected line, so its non-ASCII text checks
  // that FormatLine copies the message bytes without escaping them.
  const std::string json = R"({"Time":"t","File":"/数据/a","Result":"签名成功","Reason":""})";
  const LineIdentity identity{14, "host01", "4242"};
  struct Case {
    const char* zone;
    SyslogFormatKind format;
    LineIdentity identity;
    std::string want;
  };
  const std::vector<Case> cases = {
      // The classic line is the original one to the byte, line feed included.
      {"CST-8", SyslogFormatKind::kClassic, {6, "host01", "4242"},
       "<6> 2026-03-07T09:02:03+08:00 host01 signInfo[4242]: " + json + "\n"},
      {"UTC0", SyslogFormatKind::kClassic, {6, "host01", "4242"}, "<6> 2026-03-07T01:02:03Z host01 signInfo[4242]: " + json + "\n"},
      // RFC 3164: English month, the day padded with a blank, no zone.
      {"CST-8", SyslogFormatKind::kRfc3164, identity, "<14>Mar  7 09:02:03 host01 signInfo[4242]: " + json},
      {"EST5", SyslogFormatKind::kRfc3164, identity, "<14>Mar  6 20:02:03 host01 signInfo[4242]: " + json},
      // RFC 5424: version 1, six fraction digits and the offset, nil MSGID and
      // STRUCTURED-DATA.
      {"CST-8", SyslogFormatKind::kRfc5424, identity,
       "<14>1 2026-03-07T09:02:03.045600+08:00 host01 signInfo 4242 - - " + json},
      {"UTC0", SyslogFormatKind::kRfc5424, identity, "<14>1 2026-03-07T01:02:03.045600Z host01 signInfo 4242 - - " + json},
      {"IST-5:30", SyslogFormatKind::kRfc5424, {86, "", "7"},
       "<86>1 2026-03-07T06:32:03.045600+05:30 - signInfo 7 - - " + json},
      {"EST5", SyslogFormatKind::kRfc5424, identity, "<14>1 2026-03-06T20:02:03.045600-05:00 host01 signInfo 4242 - - " + json},
  };
  // The same instant prints in each case's zone. CST-8 adds eight hours, EST5 takes off five and
  // moves back to the previous day, and IST-5:30 gives +05:30. In the IST-5:30 case the empty host
  // prints as the nil value -.
  for (const Case& c : cases) {
    test::ScopedZone zone(c.zone);
    EXPECT_EQ(FormatLine(c.format, c.identity, Moment(), json), c.want) << c.zone;
  }
}

TEST(FormatLineTest, TwoDigitDaysAndEveryMonthName) {
  test::ScopedZone zone("UTC0");
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day 28 exists in every month, so one loop covers all twelve names. Being two digits, it is
  // printed with no blank padding, unlike day 7 above.
  for (int m = 0; m < 12; ++m) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = m;
    tm.tm_mday = 28;
    tm.tm_hour = 23;
    // timegm reads the fields as UTC, which matches the UTC0 zone, so the line shows the 23:00 set
    // here.
    const auto t = WallClock::from_time_t(timegm(&tm));
    EXPECT_EQ(FormatLine(SyslogFormatKind::kRfc3164, {14, "h", "1"}, t, "{}"),
              "<14>" + std::string(months[m]) + " 28 23:00:00 h signInfo[1]: {}");
  }
}

// Each expected priority is facility times eight plus six, for example 16*8+6 = 134 and 23*8+6 =
// 190. With no facility, the classic format gives 6 and both RFC formats give 14.
TEST(PriorityTest, FacilityTimesEightPlusInformational) {
  struct Case {
    SyslogFormatKind format;
    std::optional<int> facility;
    int want;
  };
  const std::vector<Case> cases = {
      {SyslogFormatKind::kClassic, std::nullopt, 6},   // kernel, as always
      {SyslogFormatKind::kClassic, 16, 134},           // an explicit facility counts here too
      {SyslogFormatKind::kRfc3164, std::nullopt, 14},  // user
      {SyslogFormatKind::kRfc5424, std::nullopt, 14},
      {SyslogFormatKind::kRfc5424, 0, 6},
      {SyslogFormatKind::kRfc3164, 10, 86},  // authpriv
      {SyslogFormatKind::kRfc5424, 23, 190},  // local7
  };
  for (const Case& c : cases) {
    // The format is cast to int and a missing facility prints as -1, so a failure names its case.
    EXPECT_EQ(Priority(c.format, c.facility), c.want) << static_cast<int>(c.format) << " " << c.facility.value_or(-1);
  }
}

TEST(OctetCountedFrameTest, CountsBytesNotCharacters) {
  EXPECT_EQ(OctetCountedFrame("hello"), "5 hello");
  // Each of the two CJK characters takes three bytes and the line feed takes one, so the prefix is
  // 7, not 3.
  EXPECT_EQ(OctetCountedFrame("签名\n"), "7 签名\n");
  const std::string big(123456, 'x');
  EXPECT_EQ(OctetCountedFrame(big), "123456 " + big);
}

}  // namespace
}  // namespace qm::audit
