#pragma once
// Catching what the code under test writes to standard output or error.

#include <string>

namespace qm::test {

// Sends everything written to file descriptor `fd` (1 or 2) into a
// temporary file from construction until Finish(), which puts the
// descriptor back and returns what was written.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  std::string Finish();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
};

// The text of one plain-logger line ("YYYY/MM/DD hh:mm:ss text\n"), or
// "<not a plain log line: ...>" when `line` has another shape.
std::string PlainLogText(const std::string& line);

}  // namespace qm::test
