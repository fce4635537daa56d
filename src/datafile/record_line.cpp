#include "datafile/record_line.h"

#include "platform/platform.h"

namespace qm::datafile::internal {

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

std::string ResolvedPath(const std::string& path) { return platform::ResolveLink(path); }

// Beside the file itself: runs that reach it through a link and through its
// own name must take the same lock, since both replace the same file.
std::string LockPath(const std::string& path) { return ResolvedPath(path) + ".lock"; }

}  // namespace qm::datafile::internal
