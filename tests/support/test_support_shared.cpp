// The parts of test_support.h that are the same on every system: whole
// files read and written, the environment without proxies, and the paths of
// the built programs.
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::test {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& given) {
  const std::string path = Local(given);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& given, const std::string& content) {
  const std::string path = Local(given);
  const fs::path p(path);
  // Missing parent folders are made first, so a path like dir/store/data.txt can be written into a
  // fresh folder. A bare file name has no parent and skips this.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

std::map<std::string, std::optional<std::string>> NoProxies() {
  std::map<std::string, std::optional<std::string>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    // A nullopt value asks for the variable to be removed from the child's environment, not set to
    // an empty value.
    env.emplace(name, std::nullopt);
  }
  return env;
}

bool UnderWine() {
#ifdef _WIN32
  return false;
#else
  const char* exe = std::getenv("QM_E2E_WINDOWS_PROGRAM");
  return exe != nullptr && *exe != '\0';
#endif
}

std::string ForProgram(const std::string& local) {
  if (!UnderWine() || !local.starts_with('/')) return local;
  // For example /tmp/a/b.txt becomes Z:\tmp\a\b.txt, which Local turns back.
  std::string path = "Z:" + local;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Local(const std::string& path) {
  if (!UnderWine() || path.size() < 3 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':' || path[2] != '\\') {
    return path;
  }
  // The backslash after the colon is kept, so Z:\tmp\x becomes \tmp\x and then /tmp/x.
  std::string local = path.substr(2);
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

std::string NotFoundText(bool folder_missing) {
  if (!UnderWine()) return "No such file or directory";
  return folder_missing ? "Path not found." : "File not found.";
}

std::string ProgramPath() {
  // UnderWine has already checked that this variable is set and non-empty, so the pointer returned
  // here is not null.
  if (UnderWine()) return std::getenv("QM_E2E_WINDOWS_PROGRAM");
#ifdef QM_PROGRAM_PATH
  return QM_PROGRAM_PATH;
#else
  return "";
#endif
}

std::string DevServicePath() {
#ifdef QM_DEVSERVICE_PATH
  return QM_DEVSERVICE_PATH;
#else
  return "";
#endif
}

}  // namespace qm::test
