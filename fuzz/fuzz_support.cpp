/*
 * Scratch-file and abort helpers for the fuzz targets: each target writes its input through
 * WriteScratch into one per-process folder, and Fail turns a broken check into an abort that the
 * fuzzer records as a finding.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <filesystem>

#include "logging/logger.h"

namespace qm::fuzz {

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const bool shm = std::filesystem::is_directory("/dev/shm");
    std::string tmpl = (shm ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) +
                       "/quillmark-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a scratch folder");
    // Removed at exit; a crash leaves it for inspection.
    static const std::string removed_at_exit = tmpl;
    // atexit takes a function with no captures, so the path is copied into a function-local static
    // the lambda can reach.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    return tmpl;
  }();
  return folder;
}

std::string WriteScratch(const std::string& name, std::string_view bytes) {
  const std::string path = ScratchFolder() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) Fail("cannot write " + path);
  return path;
}

void SilenceLogs() {
  // Opened once and left open for the whole process, since the logger goes on writing to it.
  static std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) Fail("cannot open /dev/null");
  logging::SetOutput(null);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace qm::fuzz
