#pragma once
// Helpers for the data-file tests: capturing standard output and log lines,
// running an operation in a child process, and writing record lines.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "datafile/record.h"

namespace qm::datafile::test {

// One record line as the sign commands write it, without its LF.
std::string Record(const std::string& path, const std::string& signature);

// The records of `lines`; a line that is no record (an empty one) is left out.
std::vector<datafile::Record> Records(const std::vector<std::string>& lines);

// What `body` writes to standard output (file descriptor 1).
std::string CaptureStdout(const std::function<void()>& body);

// Routes log lines to a temporary file while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;

 private:
  std::FILE* file_;
};

// The part of an error log line that carries `message`, which must hold no
// character that the log would escape (quotation mark, backslash, control
// characters).
std::string ErrorEntry(const std::string& message);

// Starts `body` in a forked child, whose exit status is the body's result
// (98 when it threw). The child never returns into the test.
int StartChild(const std::function<int()>& body);

// Waits for the child `pid`; its exit status, or 128 + signal number when it
// was killed.
int WaitChild(int pid);

// StartChild and WaitChild in one.
int RunInChild(const std::function<int()>& body);

// What RunUnprivileged gives back.
struct UnprivilegedRun {
  bool ran = false;   // false: the user could not be changed, see `text`
  int status = 0;     // the child's exit status (98: the body threw)
  std::string text;   // what the body returned
};

// Runs `body` in a forked child as a user whom file permissions bind: when
// the tests run as root, the child hands the folder `dir` (with everything
// in it) to the user nobody (65534) and becomes that user; otherwise it
// stays who it is. The body's text comes back through a pipe.
UnprivilegedRun RunUnprivileged(const std::string& dir, const std::function<std::string()>& body);

// The names in `dir`, sorted.
std::vector<std::string> FilesIn(const std::string& dir);

// The permission bits of `path`.
unsigned ModeOf(const std::string& path);

}  // namespace qm::datafile::test
