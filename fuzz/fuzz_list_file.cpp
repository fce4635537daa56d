// The list-file reader against arbitrary files, compared with the line model:
// every non-empty line up to an over-long one is a path, in file order.
#include "fuzz_support.h"
#include "line_model.h"
#include "platform/platform.h"
#include "selection/selection.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qm::fuzz::SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qm::fuzz::AsText(data, size);
  const std::string path = qm::fuzz::WriteScratch("list.txt", text);
  const qm::Expected<std::vector<std::string>> paths = qm::selection::GetListFile(path);
  if (!paths) qm::fuzz::Fail("an existing list file failed: " + paths.error().text);

  std::vector<std::string> expected;
  for (const std::string& line : qm::fuzz::SplitLines(text).lines) {
    if (!line.empty()) expected.push_back(qm::platform::FormatWindowsPath(line));
  }
  if (*paths != expected) {
    qm::fuzz::Fail("list of " + std::to_string(paths->size()) + " paths, the model has " +
                   std::to_string(expected.size()));
  }
  return 0;
}
