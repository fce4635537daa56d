#pragma once
// The process-wide logger's entries, kept in a temporary file while an
// object of this class lives.

#include <cstdio>
#include <stdexcept>
#include <string>

#include "logging/logger.h"

namespace qm::audit {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw std::runtime_error("tmpfile");
    logging::SetOutput(file_);
  }
  ~LogCapture() {
    logging::SetOutput(nullptr);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every entry written so far.
  std::string text() const {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

  // How many entries contain `part`.
  std::size_t Count(const std::string& part) const {
    const std::string all = text();
    std::size_t count = 0;
    for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++count;
    return count;
  }

 private:
  std::FILE* file_;
};

}  // namespace qm::audit
