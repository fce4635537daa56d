/*
 * Keeps audit lines that could not be delivered in a spool file, one record per line, and hands
 * them back oldest first. A record holds the line's byte length, its FNV-1a hash as eight hex
 * digits, and the line with backslashes and line feeds escaped, so a torn or altered record fails
 * to decode. AppendToSpool and DrainSpool each hold a lock file beside the spool throughout, and
 * rewrite it through ReplaceSpool. Appending trims the oldest records once the file passes its
 * cap. Draining delivers records until the first failure.
 */
#include "audit/spool.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/fnv1a.h"
#include "platform/platform.h"

namespace qm::audit {

namespace {

constexpr unsigned kSpoolMode = 0600;  // audit lines name the files of the run

std::string Hex8(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  // The digits are filled from the lowest nibble backwards, giving a fixed width of eight that
  // DecodeSpoolLine relies on when it expects a space at first + 9.
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

std::string LockPath(const std::string& path) { return path + ".lock"; }

Error SystemError(const char* operation, const std::string& path) {
  return Error{std::string(operation) + " " + path + ": " + platform::LastErrorText()};
}

// The whole spool; "" when there is none.
Expected<std::string> ReadSpool(const std::string& path) {
  Expected<std::string> content = platform::ReadWholeFile(path);
  // A missing spool reads as empty; any other read failure stays an error.
  if (!content && platform::QueryPath(path) == platform::PathState::kNotFound) return std::string();
  return content;
}

// The spool's lines, each without its line feed; a fragment after the last
// line feed counts as a line too.
std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    lines.push_back(content.substr(0, end));
    // A trailing line feed adds no empty line: "a\nb\n" and "a\nb" both give "a" and "b".
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

// Puts `lines` (each without its line feed) in place of the spool, or
// removes the spool when there are none.
Status ReplaceSpool(const std::string& path, const std::vector<std::string_view>& lines) {
  if (lines.empty()) {
    if (platform::QueryPath(path) == platform::PathState::kNotFound) return std::nullopt;
    return platform::RemoveFile(path);
  }
  std::string content;
  for (const std::string_view line : lines) {
    content.append(line);
    content.push_back('\n');
  }
  // Under the lock no other run writes this name, so one left by a run that
  // died here may go.
  return platform::WriteAndReplace(path + ".tmp", path, content, kSpoolMode);
}

}  // namespace

std::string EncodeSpoolLine(std::string_view line) {
  std::string out = std::to_string(line.size());
  out.push_back(' ');
  out.append(Hex8(Fnv1a32(line)));
  out.push_back(' ');
  for (const char c : line) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
}

std::optional<std::string> DecodeSpoolLine(std::string_view spool_line) {
  const std::size_t first = spool_line.find(' ');
  if (first == 0 || first == std::string_view::npos || first > 19) return std::nullopt;
  std::size_t length = 0;
  for (const char c : spool_line.substr(0, first)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  // For "3 xxxxxxxx abc" first is 1, the hash spans positions 2 to 9, the space sits at 10, and
  // the text starts at 11.
  if (spool_line.size() < first + 10 || spool_line[first + 9] != ' ') return std::nullopt;
  const std::string_view hash = spool_line.substr(first + 1, 8);
  const std::string_view text = spool_line.substr(first + 10);
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      line.push_back(text[i]);
      continue;
    }
    // A backslash at the end, or one followed by anything but a backslash or n, marks the record
    // as damaged.
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\') {
      line.push_back('\\');
    } else if (text[i] == 'n') {
      line.push_back('\n');
    } else {
      return std::nullopt;
    }
  }
  // Both the decoded length and the hash must match, so a record cut short whose escapes still
  // decode is rejected too.
  if (line.size() != length || Hex8(Fnv1a32(line)) != hash) return std::nullopt;
  return line;
}

Expected<std::size_t> AppendToSpool(const std::string& path, std::string_view line, std::size_t cap) {
  const Expected<platform::FileLock> lock = platform::FileLock::Acquire(LockPath(path));
  if (!lock) return Error{"open " + LockPath(path) + ": " + lock.error().text};
  if (Status error = platform::AppendRecord(path, EncodeSpoolLine(line), kSpoolMode)) return *error;
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) return SystemError("open", path);
  // The size is taken after the append and under the same lock, so the cap counts the new record.
  const bool sized = std::fseek(file, 0, SEEK_END) == 0;
  const long size = sized ? std::ftell(file) : -1;
  std::fclose(file);
  if (size < 0) return SystemError("seek", path);
  if (static_cast<std::size_t>(size) <= cap) return std::size_t{0};

  Expected<std::string> content = ReadSpool(path);
  if (!content) return content.error();
  std::vector<std::string_view> lines = SplitLines(*content);
  // The newest lines that fit three quarters of the cap stay.
  const std::size_t target = cap / 4 * 3;
  std::size_t kept_bytes = 0;
  std::size_t first_kept = lines.size();
  while (first_kept > 0 && kept_bytes + lines[first_kept - 1].size() + 1 <= target) {
    kept_bytes += lines[--first_kept].size() + 1;
  }
  const std::vector<std::string_view> kept(lines.begin() + static_cast<std::ptrdiff_t>(first_kept), lines.end());
  if (Status error = ReplaceSpool(path, kept)) return *error;
  return first_kept;
}

Expected<DrainResult> DrainSpool(const std::string& path, const std::function<Status(std::string_view line)>& deliver) {
  const Expected<platform::FileLock> lock = platform::FileLock::Acquire(LockPath(path));
  if (!lock) return Error{"open " + LockPath(path) + ": " + lock.error().text};
  Expected<std::string> content = ReadSpool(path);
  if (!content) return content.error();
  DrainResult result;
  // An empty or missing spool delivers nothing and is not rewritten.
  if (content->empty()) return result;
  std::vector<std::string_view> left;
  for (const std::string_view spool_line : SplitLines(*content)) {
    const std::optional<std::string> line = DecodeSpoolLine(spool_line);
    if (!line) {
      ++result.damaged;
      continue;
    }
    // After the first failed delivery no more are tried, but later records are still decoded, so
    // damaged ones are counted and dropped.
    if (!result.stopped) {
      if (Status error = deliver(*line)) {
        result.stopped = std::move(*error);
      } else {
        ++result.delivered;
        continue;
      }
    }
    // The failed record and every valid one after it stay in order, in their encoded form.
    left.push_back(spool_line);
  }
  result.left = left.size();
  // A collector still away changes nothing: the spool is not rewritten.
  if (result.delivered == 0 && result.damaged == 0) return result;
  if (Status error = ReplaceSpool(path, left)) return *error;
  return result;
}

}  // namespace qm::audit
