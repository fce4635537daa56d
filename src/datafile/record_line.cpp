#include "datafile/record_line.h"

#include <cstdio>

#include "platform/platform.h"

namespace qm::datafile::internal {

std::string_view SecondField(std::string_view line) {
  const std::size_t first = line.find('\t');
  if (first == std::string_view::npos) return {};
  const std::size_t second = line.find('\t', first + 1);
  return line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

std::string ReadFailureText(const std::string& path, LineReader::Result result, const LineReader& reader) {
  std::string text = "read " + path + ": ";
  if (result == LineReader::Result::kTooLong) {
    text += "行超过" + std::to_string(LineReader::kMaxLine) + "字节";
  } else {
    text += reader.error_text();
  }
  return text;
}

std::string SystemErrorText(std::string_view op, const std::string& path) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += platform::LastErrorText();
  return text;
}

void PrintToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string LockPath(const std::string& path) { return path + ".lock"; }

}  // namespace qm::datafile::internal
