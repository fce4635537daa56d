#pragma once
// The batch report: the success and failure counts, then every failed file
// with its reason in red. Including this header also brings in the progress
// bar and the elapsed-time line, the other two things a batch shows.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/console.h"
#include "report/duration.h"
#include "report/progress_bar.h"

namespace qm::report {

// Path -> the text of the error that file's round trip or lookup returned.
using FailureTable = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kSignFailureHeader = "以下为签名失败文件及失败原因";
inline constexpr std::string_view kVerifyFailureHeader = "以下为验签失败文件及失败原因";

// Writes "\n成功<success>个,失败<failure>个\n"; when `failure` is above 0,
// `header` and a line feed, then every entry of `failures` (in the table's
// own order) in red as "<path>\t失败原因：<reason>\n\n", preceded by those
// of `first`, in their order; finally "\n". The counts are printed as given,
// even when they disagree with the table. A non-empty `extra_line` follows
// the counts line as a line of its own. Write failures are ignored.
void FormatOutput(long long success, long long failure, const FailureTable& failures, std::string_view header,
                  Console& console = StdoutConsole(),
                  const std::vector<std::pair<std::string, std::string>>& first = {},
                  std::string_view extra_line = {});

}  // namespace qm::report
