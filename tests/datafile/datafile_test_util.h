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

// The part of an error log line that carries `message`.
std::string ErrorEntry(const std::string& message);

// Starts `body` in a forked child, whose exit status is the body's result
// (98 when it threw). The child never returns into the test.
int StartChild(const std::function<int()>& body);

// Waits for the child `pid`; its exit status, or 128 + signal number when it
// was killed.
int WaitChild(int pid);

// StartChild and WaitChild in one.
int RunInChild(const std::function<int()>& body);

// The names in `dir`, sorted.
std::vector<std::string> FilesIn(const std::string& dir);

// The permission bits of `path`.
unsigned ModeOf(const std::string& path);

}  // namespace qm::datafile::test
