// The parts of test_support.h that are the same on every system: whole
// files read and written, the environment without proxies, and the paths of
// the built programs.
#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::test {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  const fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

std::map<std::string, std::optional<std::string>> NoProxies() {
  std::map<std::string, std::optional<std::string>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    env.emplace(name, std::nullopt);
  }
  return env;
}

std::string ProgramPath() {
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
