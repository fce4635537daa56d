#pragma once
// Duration text: the one form in which a time span reaches the user
// ("1.5ms", "2m3s", "1h0m0.5s"), and the elapsed-time line built on it.

#include <chrono>
#include <string>

#include "report/console.h"

namespace qm::report {

// "0s" for zero; below one second the largest of ms, µs and ns that gives at
// least 1, with up to 6, 3 or 0 decimals; from one second on "<h>h<m>m<s>s"
// with the hours only when there are any, the minutes when there are any or
// hours are shown, and up to 9 decimals of seconds. Trailing zeros and a lone
// decimal point are dropped; a negative span gets a leading "-".
std::string DurationText(std::chrono::nanoseconds d);

// "\n耗时" + DurationText(d), without a line feed after it: the leading line
// feed ends the line the progress bar left open.
std::string ElapsedLine(std::chrono::nanoseconds d);

// Writes ElapsedLine(d) to `console`; a failed write is ignored.
void PrintElapsed(std::chrono::nanoseconds d, Console& console = StdoutConsole());

}  // namespace qm::report
