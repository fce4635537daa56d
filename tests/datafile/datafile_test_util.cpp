/*
 * Test helpers that capture what code writes to file descriptor 1 and to the logger, run test
 * bodies in forked children whose exit status carries the result, and build record lines and
 * expected error log entries. CaptureStdout and LogCapture redirect process-wide output into a
 * temporary file and read it back through ReadAll. StartChild and RunUnprivileged flush every
 * stdio stream before forking, so buffered output is not written twice. RunUnprivileged can also
 * drop root to a fixed user and sends the body's text back through a pipe. The caller then waits
 * for the child with WaitChild.
 */
#include "datafile/datafile_test_util.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "logging/logger.h"

namespace qm::datafile::test {

std::string Record(const std::string& path, const std::string& signature) {
  // The fixed first field stands in the timestamp column, and the trailing tab ends the signature
  // field, so text appended after it forms further fields; for example, Record("a", "sa") ends in
  // "\ta\tsa\t".
  return "2024.05.06 07:08:09\t" + path + "\t" + signature + "\t";
}

namespace {

std::string ReadAll(std::FILE* file) {
  // The flush pushes buffered bytes into the file, and the rewind moves back from the end, where
  // writing left the position, so each call returns everything written so far.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  return text;
}

}  // namespace

std::string CaptureStdout(const std::function<void()>& body) {
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) throw std::runtime_error("tmpfile");
  // Output still buffered from before the capture must reach the real standard output, not the
  // sink.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  // After this, both printf and write(1, ...) land in the temporary file.
  dup2(fileno(sink), STDOUT_FILENO);
  try {
    body();
  } catch (...) {
    // fd 1 is restored before rethrowing, so later output is not swallowed by a closed file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(sink);
    throw;
  }
  // This flushes what the body left in stdout's buffer into the sink while fd 1 still points
  // there.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  const std::string text = ReadAll(sink);
  std::fclose(sink);
  return text;
}

LogCapture::LogCapture() : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("tmpfile");
  logging::SetOutput(file_);
}

LogCapture::~LogCapture() {
  // The logger is pointed away from the file before the file is closed.
  logging::SetOutput(nullptr);
  std::fclose(file_);
}

std::string LogCapture::text() const { return ReadAll(file_); }

std::string ErrorEntry(const std::string& message) {
  for (const char c : message) {
    // The cast to unsigned char keeps UTF-8 bytes such as those of the Chinese messages (0x80 and
    // up) from counting as control characters; ErrorEntry("x") gives level=error msg="x" and an
    // LF.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      throw std::invalid_argument("ErrorEntry: the log would escape a character of " + message);
    }
  }
  return "level=error msg=\"" + message + "\"\n";
}

int StartChild(const std::function<int()>& body) {
  // Unflushed buffers would otherwise be copied into the child and written by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // This value stays 98 when the body throws.
    int code = 98;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors, including the test framework's, so the
    // child cannot finish the test run; it also does not flush stdio, hence the flush before it.
    _exit(code);
  }
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure throws.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }
  // For example, a child killed by signal 9 yields 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunInChild(const std::function<int()>& body) { return WaitChild(StartChild(body)); }

namespace {

constexpr uid_t kNobody = 65534;
// The parent maps 97 to ran=false; the child's other exit codes are 0 or 98.
constexpr int kCannotDrop = 97;

// Gives `dir` and everything below it to `uid`, then becomes that user with
// no supplementary groups; "" or what failed.
std::string BecomeOwnerOf(const std::string& dir, uid_t uid) {
  std::error_code ec;
  // lchown changes a symlink itself rather than its target; the group id is set to the same number
  // as the user id.
  if (lchown(dir.c_str(), uid, uid) != 0) return "chown " + dir + ": " + std::strerror(errno);
  // The error_code overloads turn walk errors into returned text instead of exceptions in the
  // child.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (lchown(it->path().c_str(), uid, uid) != 0) return "chown " + it->path().string() + ": " + std::strerror(errno);
  }
  if (ec) return "walk " + dir + ": " + ec.message();
  // Groups must be dropped while still root; after setuid the process could no longer change them.
  if (setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
  if (setgid(uid) != 0) return std::string("setgid: ") + std::strerror(errno);
  if (setuid(uid) != 0) return std::string("setuid: ") + std::strerror(errno);
  // This confirms the switch really took effect instead of trusting the return codes alone.
  if (geteuid() != uid) return "still running as user " + std::to_string(geteuid());
  return "";
}

}  // namespace

UnprivilegedRun RunUnprivileged(const std::string& dir, const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(channel[0]);
    std::string text;
    int code = 0;
    // When not running as root, no ownership changes happen and the body runs as the current user.
    if (geteuid() == 0) {
      text = BecomeOwnerOf(dir, kNobody);
      if (!text.empty()) code = kCannotDrop;
    }
    if (code == 0) {
      try {
        text = body();
      } catch (const std::exception& e) {
        text = e.what();
        code = 98;
      } catch (...) {
        code = 98;
      }
    }
    // The loop resends after partial writes and gives up on an error or a zero-byte write.
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = write(channel[1], text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::fflush(nullptr);
    _exit(code);
  }
  // Without closing its own write end, the parent's read would never see EOF.
  close(channel[1]);
  UnprivilegedRun run;
  char buf[4096];
  // The parent reads to EOF before waiting, so a child with more than a pipe-full of text cannot
  // block on write while the parent blocks in waitpid.
  for (ssize_t n; (n = read(channel[0], buf, sizeof buf)) > 0;) run.text.append(buf, static_cast<std::size_t>(n));
  close(channel[0]);
  run.status = WaitChild(pid);
  run.ran = run.status != kCannotDrop;
  return run;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  // The names carry no folder prefix; they are sorted because directory iteration order is
  // unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
  // regular 0100640 file gives 0640.
  return st.st_mode & 07777;
}

std::vector<datafile::Record> Records(const std::vector<std::string>& lines) {
  std::vector<datafile::Record> records;
  for (const std::string& line : lines) {
    // Lines that ParseRecord rejects are dropped, so an entry "" never reaches the code under
    // test.
    if (auto record = datafile::ParseRecord(line)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace qm::datafile::test
