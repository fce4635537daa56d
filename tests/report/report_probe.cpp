// A batch's console output through the real standard output: a bar of one
// file, the elapsed-time line and a report with one failure. The end-to-end
// test runs it with standard output on a pipe.
#include <chrono>

#include "platform/platform.h"
#include "report/report.h"

int main() {
  qm::platform::InitConsole();  // as the program starts: on Windows, LF stays LF
  qm::report::ProgressBar bar(1, "验签");
  if (bar.Add()) return 1;
  qm::report::PrintElapsed(std::chrono::milliseconds{1500});
  qm::report::FormatOutput(0, 1, {{"a.txt", "签名值不存在"}}, qm::report::kVerifyFailureHeader);
  return 0;
}
