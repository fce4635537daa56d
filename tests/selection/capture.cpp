/*
 * Implements FdCapture by pointing a descriptor at an unlinked temporary file and reading the file
 * back after the descriptor is restored, and PlainLogText by matching one timestamped log line.
 */
#include "selection/capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace qm::test {

FdCapture::FdCapture(int fd) : fd_(fd) {
  char name[] = "/tmp/quillmark-capture-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  // After unlinking, the file is reachable only through file_, so it disappears once file_ is
  // closed.
  unlink(name);
  // Flushing every stdio stream first keeps output that was buffered before the capture out of it.
  std::fflush(nullptr);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

FdCapture::~FdCapture() {
  // If Finish was never called, the destructor still puts the descriptor back.
  if (saved_ >= 0) Finish();
  close(file_);
}

std::string FdCapture::Finish() {
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::string out;
  char buf[4096];
  // pread reads from offset 0 without depending on the file offset that the captured writes moved.
  for (off_t at = 0;;) {
    const ssize_t n = pread(file_, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

std::string PlainLogText(const std::string& line) {
  static const std::regex shape(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ([^\n]*)\n)");
  std::smatch m;
  if (!std::regex_match(line, m, shape)) return "<not a plain log line: " + line + ">";
  return m[1].str();
}

}  // namespace qm::test
