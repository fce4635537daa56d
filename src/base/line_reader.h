#pragma once
// Line-by-line reading of list files and the signature data file.
//
// Lines end at LF; one CR right before the LF (or before the end of a last
// line without LF) is dropped. A line may hold at most kMaxLine bytes before
// its LF, the CR counted; a longer line ends the reading with kTooLong.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 65535;

  enum class Result { kLine, kEnd, kTooLong, kReadError };

  // Reads from `file`, which stays owned by the caller.
  explicit LineReader(std::FILE* file, std::size_t buffer_size = 256 * 1024);

  // The next line, valid until the following call. kLine fills `line`;
  // every other result is final.
  Result Next(std::string_view& line);

  // The system's text for a kReadError.
  const std::string& error_text() const { return error_text_; }

 private:
  bool Fill();  // false at end of file or on error

  std::FILE* file_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last buffered byte
  bool eof_ = false;
  bool failed_ = false;
  std::string error_text_;
};

}  // namespace qm
