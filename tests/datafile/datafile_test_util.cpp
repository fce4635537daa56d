#include "datafile/datafile_test_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "logging/logger.h"

namespace qm::datafile::test {

std::string Record(const std::string& path, const std::string& signature) {
  return "2024.05.06 07:08:09\t" + path + "\t" + signature + "\t";
}

namespace {

std::string ReadAll(std::FILE* file) {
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
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(sink), STDOUT_FILENO);
  try {
    body();
  } catch (...) {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(sink);
    throw;
  }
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
  logging::SetOutput(nullptr);
  std::fclose(file_);
}

std::string LogCapture::text() const { return ReadAll(file_); }

std::string ErrorEntry(const std::string& message) { return "level=error msg=" + logging::QuoteValue(message) + "\n"; }

int StartChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int code = 98;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(code);
  }
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunInChild(const std::function<int()>& body) { return WaitChild(StartChild(body)); }

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
  return st.st_mode & 07777;
}

std::vector<datafile::Record> Records(const std::vector<std::string>& lines) {
  std::vector<datafile::Record> records;
  for (const std::string& line : lines) {
    if (auto record = datafile::ParseRecord(line)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace qm::datafile::test
