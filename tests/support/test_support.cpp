/*
 * Provides POSIX test helpers: a temporary folder for each test, running a program with its output
 * collected through pipes or a pseudo-terminal under a time limit, waiting for a process to block
 * on a file lock, and a scoped TZ setting. Run first passes argv through ProgramCommand, which can
 * put Wine or a wrapper in front of the built program. It then forks a child that calls
 * DieWithParent before anything else, so the child cannot outlive the test process.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/child.h"

namespace qm::test {

namespace fs = std::filesystem;

// Runs in the child after fork: the kernel sends it SIGKILL when the parent dies, and the setting
// survives an ordinary exec.
void DieWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died between the fork and the call above.
  if (getppid() != parent) _exit(1);
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the string must be writable.
  std::string tmpl = (fs::temp_directory_path() / "quillmark-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Outside a running test info is null, and the folder is removed.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const bool failed = info != nullptr && info->result() != nullptr && info->result()->Failed();
  if (failed) {
    std::fprintf(stderr, "test folder kept for inspection: %s\n", path_.c_str());
    return;
  }
  // Error-code overloads are used throughout, so removal failures are ignored and the destructor
  // never throws.
  std::error_code ec;
  // Restore write bits that a test may have taken away, then remove.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder without write or search permission stops remove_all from deleting its contents;
    // symlinks are skipped so that their targets are not changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::vector<std::string> ProgramCommand(const std::vector<std::string>& argv,
                                        std::map<std::string, std::optional<std::string>>* env) {
  // Only the built program is rewritten; any other command comes back as given.
  if (argv.empty() || argv[0] != ProgramPath()) return argv;
  std::vector<std::string> command;
  if (UnderWine()) {
    const char* wine = std::getenv("QM_WINE");
    command.push_back(wine != nullptr && *wine != '\0' ? wine : "wine");
    // merge never replaces keys already present, so a value the caller set, say WINEDEBUG, wins
    // over these defaults.
    if (env != nullptr) {
      const char* prefix = std::getenv("WINEPREFIX");
      env->merge(std::map<std::string, std::optional<std::string>>{
          {"WINEDEBUG", "-all"},
          {"WINEPREFIX", prefix != nullptr && *prefix != '\0' ? prefix : "/var/cache/quillmark/wineprefix"},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt}});
    }
  } else if (const char* wrapper = std::getenv("QM_PROGRAM_WRAPPER"); wrapper != nullptr) {
    // Split on whitespace: "valgrind --error-exitcode=99" gives two words before argv, and a blank
    // value gives none.
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) command.push_back(word);
  }
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

RunResult Run(const std::vector<std::string>& given_argv, const RunOptions& given_options) {
  RunOptions options = given_options;
  const std::vector<std::string> argv = ProgramCommand(given_argv, &options.env);
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  if (options.terminal) {
    // Output post-processing off: the program's bytes arrive as written.
    termios modes{};
    // out_pipe[0] becomes the master, which this process reads, and out_pipe[1] the slave, which
    // becomes the child's standard output.
    if (openpty(&out_pipe[0], &out_pipe[1], nullptr, nullptr, nullptr) != 0 || tcgetattr(out_pipe[1], &modes) != 0) {
      throw std::runtime_error("openpty");
    }
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(out_pipe[1], TCSANOW, &modes) != 0) throw std::runtime_error("tcsetattr");
  } else if (pipe(out_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    DieWithParent(parent);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The originals are closed after dup2 so the child holds only descriptors 0 to 2 of these; a
    // write end kept open would stop this process from ever seeing end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // 126 and 127 mark a failed chdir and a failed exec.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent closes the child's ends for the same reason: reads end only when every write end is
  // closed.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!options.stdin_text.empty()) {
    // Input is written in one go and then closed, so the child reads end of file after it.
    [[maybe_unused]] auto n = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
  }
  close(in_pipe[1]);

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // On timeout the child is killed and reaped below; its status then reads 128 + 9 = 137.
      kill(pid, SIGKILL);
      break;
    }
    // A failed poll, such as one interrupted by a signal, retries with the time left recomputed.
    if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // A terminal's master side reads EIO once the program and its
      // children have closed the terminal: that is its end of file.
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A normal exit gives its code; death by a signal gives 128 plus the signal number.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

bool WaitUntilBlockedOnALock(int pid, int timeout_ms) {
  // A request that waits shows as "N: -> FLOCK  ADVISORY  WRITE PID ...".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    // The lock table is read afresh on each pass.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string number, arrow, kind, mode, access;
      int holder = 0;
      // For "1: -> FLOCK ADVISORY WRITE 1234 ...", arrow is "->" and holder is 1234; lines of held
      // locks have the lock kind in the second field and fail the arrow test.
      if (fields >> number >> arrow >> kind >> mode >> access >> holder && arrow == "->" && holder == pid) return true;
    }
    // Checks every 2 ms, and the do-while looks at least once, even with a zero timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

ScopedZone::ScopedZone(const char* tz) {
  // Remembers whether TZ was set, so a variable that was unset is unset again rather than set
  // empty.
  if (const char* old = std::getenv("TZ")) saved_ = old;
  setenv("TZ", tz, 1);
  // tzset makes the C library's local-time functions read the new TZ.
  tzset();
}

ScopedZone::~ScopedZone() {
  if (saved_) {
    setenv("TZ", saved_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace qm::test
