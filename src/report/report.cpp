#include "report/report.h"

namespace qm::report {

void FormatOutput(long long success, long long failure, const FailureTable& failures, std::string_view header,
                  Console& console, const std::vector<std::pair<std::string, std::string>>& first,
                  std::string_view extra_line) {
  // The leading line feed ends the line the bar or the elapsed-time line
  // left open.
  console.Write("\n成功" + std::to_string(success) + "个,失败" + std::to_string(failure) + "个\n");
  if (!extra_line.empty()) console.Write(std::string(extra_line) + "\n");
  if (failure > 0) {
    console.Write(std::string(header) + "\n");
    for (const auto& [path, reason] : first) console.WriteRed(path + "\t失败原因：" + reason + "\n\n");
    for (const auto& [path, reason] : failures) {
      // The empty line after each failure is part of the red text.
      console.WriteRed(path + "\t失败原因：" + reason + "\n\n");
    }
  }
  console.Write("\n");
}

}  // namespace qm::report
