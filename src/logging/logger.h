#pragma once
// The process-wide levelled logger and the plain walk-error logger.
//
// Levelled entries go to standard output, one line each:
//   time="2026-12-16T22:10:08+08:00" level=error msg="syslog连接失败,未配置syslog地址"
// The threshold is info. The message is built from operands: texts and
// non-texts (errors, numbers) are written one after another, with a blank
// between two neighbours only when neither of them is a text.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log_value.h"

namespace qm::logging {

enum class Level { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// One operand of a log entry.
class Operand {
 public:
  Operand(const char* text) : text_(text), is_text_(true) {}               // NOLINT
  Operand(std::string_view text) : text_(text), is_text_(true) {}          // NOLINT
  Operand(const std::string& text) : text_(text), is_text_(true) {}        // NOLINT
  Operand(const Error& error) : text_(error.text), is_text_(false) {}      // NOLINT
  Operand(long long number) : text_(std::to_string(number)), is_text_(false) {}  // NOLINT
  Operand(int number) : Operand(static_cast<long long>(number)) {}        // NOLINT

  const std::string& text() const { return text_; }
  bool is_text() const { return is_text_; }

 private:
  std::string text_;
  bool is_text_;
};

// The message of an entry made of `operands`.
std::string JoinOperands(std::initializer_list<Operand> operands);

// The level's name as written in the line: "error", "warning", ...
std::string_view LevelName(Level level);

// The message is quoted as base/log_value.h does.
using ::qm::QuoteValue;

// One complete log line, with its line feed.
std::string FormatLine(std::string_view time, Level level, std::string_view message);

// Writes one entry when `level` passes the threshold (info).
void Log(Level level, std::initializer_list<Operand> operands);

inline void LogError(std::initializer_list<Operand> operands) { Log(Level::kError, operands); }
inline void LogWarning(std::initializer_list<Operand> operands) { Log(Level::kWarning, operands); }
inline void LogFatal(std::initializer_list<Operand> operands) { Log(Level::kFatal, operands); }

// Redirects levelled entries (standard output by default); for tests.
void SetOutput(std::FILE* out);

// The plain logger: "2006/01/02 15:04:05 " + text + "\n" on standard error.
void PlainLog(std::string_view text);

}  // namespace qm::logging
