#pragma once
// Reading record lines and the small pieces the data-file operations share.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/line_reader.h"

namespace qm::datafile::internal {

// The path (second field) of a record line and what follows it. The
// signature (third field) is cut out only when asked for: most lines of a
// large file are passed over by their path alone.
struct RecordFields {
  std::string_view path;
  std::string_view rest;  // after the TAB that ends the path

  std::string_view signature() const { return rest.substr(0, rest.find('\t')); }
};

// Where the first field of `line` ends: the first TAB or npos. The time
// field this system writes is 19 bytes long; testing that form with a few
// word operations spares most lines of a large file a search.
inline std::size_t TimeFieldEnd(std::string_view line) {
  constexpr std::size_t kTimeSize = 19;
  if (line.size() > kTimeSize && line[kTimeSize] == '\t') {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto has_tab = [&](std::size_t at) {
      std::uint64_t word;
      std::memcpy(&word, line.data() + at, 8);
      word ^= kOnes * '\t';  // a TAB byte becomes zero
      return ((word - kOnes) & ~word & kHighs) != 0;
    };
    if (!has_tab(0) && !has_tab(8) && !has_tab(kTimeSize - 8)) return kTimeSize;
  }
  return line.find('\t');
}

// Splits `line` at TABs. False when it has fewer than three fields: such a
// line is no record for any operation, and the rewrites carry it unchanged.
inline bool SplitRecord(std::string_view line, RecordFields* fields) {
  const std::size_t first = TimeFieldEnd(line);
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find('\t', first + 1);
  if (second == std::string_view::npos) return false;
  fields->path = line.substr(first + 1, second - first - 1);
  fields->rest = line.substr(second + 1);
  return true;
}

// "read <path>: <reason>" for a reading that ended with `result` (kTooLong
// or kReadError) before the end of the file.
std::string ReadFailureText(const std::string& path, LineReader::Result result, const LineReader& reader);

// "<op> <path>: <system text of the last failed call>".
std::string SystemErrorText(std::string_view op, const std::string& path);

// The file that `path` names: a data file reached through a symbolic link
// is replaced where it lies, and the link stays. `path` itself when it is no
// link or its target cannot be resolved.
std::string ResolvedPath(const std::string& path);

// The lock that serialises the rewrites of the data file at `path`, beside
// the file that `path` resolves to.
std::string LockPath(const std::string& path);

// The reader's buffer: large enough that a big data file is read in few calls;
// larger buffers measured no faster.
inline constexpr std::size_t kReadBuffer = 256 * 1024;

}  // namespace qm::datafile::internal
