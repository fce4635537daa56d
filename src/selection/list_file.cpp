#include <cstdio>

#include <memory>

#include "base/line_reader.h"
#include "logging/logger.h"
#include "platform/platform.h"
#include "selection/selection.h"

namespace qm::selection {
namespace {

struct FileCloser {
  // A list file is only read, so a failing close loses nothing worth a message.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Expected<std::vector<std::string>> GetListFile(const std::string& list_path) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenFile(list_path, "rb"));
  if (!file) {
    Error error{"open " + list_path + ": " + platform::LastErrorText()};
    logging::LogError({list_path, ",打开文件失败:", error});
    return error;
  }
  std::vector<std::string> paths;
  LineReader reader(file.get());
  std::string_view line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) {
    if (!line.empty()) paths.push_back(platform::FormatWindowsPath(line));
  }
  // The batch goes on with the paths read so far, but the operator must
  // learn that the list was cut short.
  if (result == LineReader::Result::kTooLong) {
    logging::LogError({list_path, ",读取文件失败:", Error{"行超过" + std::to_string(LineReader::kMaxLine) + "字节"}});
  } else if (result == LineReader::Result::kReadError) {
    logging::LogError({list_path, ",读取文件失败:", Error{reader.error_text()}});
  }
  return paths;
}

}  // namespace qm::selection
