/*
 * Builds and writes levelled log lines and plain log lines. Log drops entries below the info
 * threshold, joins the operands, formats a line with an RFC 3339 time, and writes it under a mutex
 * to standard output or to the stream given by SetOutput, flushing after each line. PlainLog
 * writes to standard error and takes no lock.
 */
#include "logging/logger.h"

#include <mutex>

#include "base/timefmt.h"
#include "base/log_value.h"
#include "platform/platform.h"

namespace qm::logging {
namespace {

std::mutex log_mutex;
std::FILE* log_output = nullptr;  // nullptr: standard output

}  // namespace

std::string JoinOperands(std::initializer_list<Operand> operands) {
  std::string out;
  const Operand* prev = nullptr;
  for (const auto& op : operands) {
    // Operands {"n=", 3, 4} give "n=3 4": the blank goes only between the two numbers.
    if (prev != nullptr && !prev->is_text() && !op.is_text()) out.push_back(' ');
    out += op.text();
    prev = &op;
  }
  return out;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}


std::string FormatLine(std::string_view time, Level level, std::string_view message) {
  std::string line = "time=\"";
  line += time;
  line += "\" level=";
  line += LevelName(level);
  // An empty message leaves the msg field out.
  if (!message.empty()) {
    line += " msg=";
    line += QuoteValue(message);
  }
  line.push_back('\n');
  return line;
}

void Log(Level level, std::initializer_list<Operand> operands) {
  // Levels are in declaration order, so only kDebug and kTrace rank above kInfo and are dropped.
  if (level > Level::kInfo) return;
  const std::string line = FormatLine(Rfc3339(), level, JoinOperands(operands));
  // Holding the lock keeps lines from different threads whole and stops SetOutput from switching
  // streams mid-write.
  std::lock_guard lock(log_mutex);
  if (log_output == nullptr) {
    platform::WriteStandard(platform::StandardStream::kOutput, line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), log_output);
  std::fflush(log_output);
}

void SetOutput(std::FILE* out) {
  std::lock_guard lock(log_mutex);
  log_output = out;
}

void PlainLog(std::string_view text) {
  std::string line = PlainLogStamp();
  line.push_back(' ');
  line += text;
  line.push_back('\n');
  platform::WriteStandard(platform::StandardStream::kError, line);
}

}  // namespace qm::logging
