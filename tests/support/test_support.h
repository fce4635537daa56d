#pragma once
// Test support: clean temporary folders, files, and running built programs.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

// A fresh folder for one test, removed afterwards unless the test failed,
// so that a failure can be inspected.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Writes `content`, creating parent folders.
void WriteFile(const std::string& path, const std::string& content);

struct RunOptions {
  std::string cwd;                                      // empty: the current folder
  std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
  std::string stdin_text;
  int timeout_seconds = 120;
  // Standard output on a pseudo-terminal instead of a pipe, as a person at a
  // console sees it; the terminal passes the bytes through unchanged (no
  // LF to CR LF).
  bool terminal = false;
};

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) and collects its output.
// When argv[0] is ProgramPath() and the environment variable
// QM_PROGRAM_WRAPPER holds words (say "valgrind --error-exitcode=99"), they
// run the program instead, with argv after them.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Every proxy variable, unset: a run of the program talks to the loopback
// services directly whatever the caller's environment holds. Merge it into
// RunOptions::env; a variable a test sets itself wins when merged first.
std::map<std::string, std::optional<std::string>> NoProxies();

// Waits until the process `pid` is blocked waiting for a file lock, as the
// system's lock table (/proc/locks) shows it; false when `timeout_ms` passed
// first.
bool WaitUntilBlockedOnALock(int pid, int timeout_ms = 30000);

// The built quillmark program and development signing service.
std::string ProgramPath();
std::string DevServicePath();

// Sets the local time zone (the TZ variable) for one scope, so that local
// times can be compared exactly; the old setting comes back at its end.
// POSIX only.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace qm::test
