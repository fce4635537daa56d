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
// When argv[0] is ProgramPath() it runs as ProgramCommand says.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The command line and environment that run `argv` when argv[0] is
// ProgramPath(), and `argv` and `env` unchanged otherwise: under Wine (see
// UnderWine) the Wine loader (QM_WINE, default "wine") runs the Windows
// program in the prefix WINEPREFIX (default the project's cached one, never
// the user's ~/.wine), without a display and Wine's own diagnostics; else,
// when QM_PROGRAM_WRAPPER holds words (say "valgrind --error-exitcode=99"),
// they run the program, with argv after them.
std::vector<std::string> ProgramCommand(const std::vector<std::string>& argv,
                                        std::map<std::string, std::optional<std::string>>* env = nullptr);

// Whether the end-to-end tests run the Windows program under Wine instead of
// the Linux program: the environment variable QM_E2E_WINDOWS_PROGRAM names
// quillmark.exe (CTest sets it for the "Wine/" copies of those tests).
bool UnderWine();

// A path of this system as the program is given it and prints it: under
// Wine the Z: drive, which is the Linux root, with backslashes; otherwise
// unchanged. Local() maps it back; ReadFile and WriteFile take either.
std::string ForProgram(const std::string& local);
std::string Local(const std::string& path);

// The system's words for a path that names nothing, as the program prints
// them after "open PATH: ": POSIX's; under Wine, Wine's for a missing file or
// for a missing folder on the way (Windows' own words differ from both).
std::string NotFoundText(bool folder_missing = false);

// Every proxy variable, unset: a run of the program talks to the loopback
// services directly whatever the caller's environment holds. Merge it into
// RunOptions::env; a variable a test sets itself wins when merged first.
std::map<std::string, std::optional<std::string>> NoProxies();

// Waits until the process `pid` is blocked waiting for a file lock, as the
// system's lock table (/proc/locks) shows it; false when `timeout_ms` passed
// first.
bool WaitUntilBlockedOnALock(int pid, int timeout_ms = 30000);

// The built quillmark program (quillmark.exe under Wine) and development
// signing service.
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
