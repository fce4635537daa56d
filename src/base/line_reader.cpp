/*
 * Splits a stdio stream into lines inside one fixed buffer. begin_ and end_ bound the unread
 * bytes; Next scans them for LF, and Fill moves the unfinished tail to the front before reading
 * more. The buffer holds at least kMaxLine + 1 bytes, so a line within the limit, together with
 * its LF, always fits once moved.
 */
#include "base/line_reader.h"

#include <cerrno>
#include <cstring>

namespace qm {

LineReader::LineReader(std::FILE* file, std::size_t buffer_size)
    : file_(file), buf_(buffer_size < kMaxLine + 1 ? kMaxLine + 1 : buffer_size) {}

bool LineReader::Fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {  // keep the unfinished line at the front
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_);
  end_ += n;
  if (n == 0) {
    if (std::ferror(file_)) {
      failed_ = true;
      // ferror can be set while errno is zero; the text for EIO is used then.
      error_text_ = std::strerror(errno ? errno : EIO);
    } else {
      eof_ = true;
    }
    return false;
  }
  return true;
}

LineReader::Result LineReader::Next(std::string_view& line) {
  // scanned marks how far the LF search has got, so bytes already searched are not searched again
  // after each Fill.
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buf_.data() + begin_;
    const void* lf = std::memchr(buf_.data() + scanned, '\n', end_ - scanned);
    if (lf != nullptr) {
      const std::size_t len = static_cast<const char*>(lf) - start;
      // Measured from begin_, so a CR before the LF counts toward kMaxLine.
      if (len > kMaxLine) return Result::kTooLong;
      begin_ += len + 1;
      line = std::string_view(start, len);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return Result::kLine;
    }
    const std::size_t pending = end_ - begin_;
    // With more than kMaxLine bytes pending and no LF among them, the line can no longer end
    // within the limit, so no more is read.
    if (pending > kMaxLine) return Result::kTooLong;
    scanned = end_;
    // Kept as an offset from begin_ because Fill moves the data to the front.
    const std::size_t offset = scanned - begin_;
    if (!Fill()) {
      if (failed_) return Result::kReadError;
      // Nothing is left after the last LF, so a file that ends in LF yields no empty last line.
      if (end_ == begin_) return Result::kEnd;
      // A last line without LF.
      line = std::string_view(buf_.data() + begin_, end_ - begin_);
      begin_ = end_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return Result::kLine;
    }
    scanned = begin_ + offset;
  }
}

}  // namespace qm
