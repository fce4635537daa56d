/*
 * Tests LineReader, which splits a stdio stream into lines through a buffer of a chosen size. Read
 * writes each input to a temporary file, calls Next until it returns something other than kLine,
 * and keeps both the lines and that final result. A line feed and one carriage return before it
 * are dropped. A line may hold up to kMaxLine characters, and a carriage return before the feed
 * counts toward that limit. A longer line stops reading with kTooLong, after the lines before it.
 */
#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qm {
namespace {

struct ReadAll {
  std::vector<std::string> lines;
  LineReader::Result last;
};

ReadAll Read(const std::string& content, std::size_t buffer = 256 * 1024) {
  std::FILE* f = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), f);
  // The write leaves the position at the end, so the stream is rewound before the reader takes it.
  std::rewind(f);
  LineReader reader(f, buffer);
  ReadAll r;
  std::string_view line;
  while ((r.last = reader.Next(line)) == LineReader::Result::kLine) r.lines.emplace_back(line);
  std::fclose(f);
  return r;
}

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  std::string content;
  Lines lines;
  LineReader::Result last;
};

class LineReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(LineReaderCases, SplitsAsExpected) {
  const Case& c = GetParam();
  // Each case runs with a one-byte buffer and with a large one, and both must give the same lines,
  // so the splitting cannot depend on where a buffer happens to end.
  for (std::size_t buffer : {std::size_t{1}, std::size_t{256 * 1024}}) {  // 1: the smallest buffer allowed
    const auto r = Read(c.content, buffer);
    EXPECT_EQ(r.lines, c.lines) << "buffer " << buffer;
    EXPECT_EQ(r.last, c.last) << "buffer " << buffer;
  }
}

// This is exactly the longest allowed line. One more character, or a carriage return before its
// feed, makes it too long.
const std::string kMax(LineReader::kMaxLine, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderCases,
    ::testing::Values(
        Case{"empty", "", {}, LineReader::Result::kEnd},
        Case{"one_line_with_lf", "a\n", {"a"}, LineReader::Result::kEnd},
        Case{"last_line_without_lf", "a\nb", {"a", "b"}, LineReader::Result::kEnd},
        Case{"crlf_dropped", "a\r\nb\r\n", {"a", "b"}, LineReader::Result::kEnd},
        Case{"only_one_cr_dropped", "a\r\r\n", {"a\r"}, LineReader::Result::kEnd},
        Case{"cr_at_end_without_lf", "a\r", {"a"}, LineReader::Result::kEnd},
        Case{"blank_lines_kept", "\n\na\n", {"", "", "a"}, LineReader::Result::kEnd},
        Case{"longest_line", kMax + "\nz\n", {kMax, "z"}, LineReader::Result::kEnd},
        Case{"longest_line_with_cr_counted", kMax.substr(1) + "\r\n", {kMax.substr(1)}, LineReader::Result::kEnd},
        Case{"longest_last_line", kMax, {kMax}, LineReader::Result::kEnd},
        Case{"too_long_line_stops", "a\n" + kMax + "x\nb\n", {"a"}, LineReader::Result::kTooLong},
        Case{"too_long_with_cr", "a\n" + kMax + "\r\nb\n", {"a"}, LineReader::Result::kTooLong},
        Case{"too_long_last_line", "a\n" + kMax + "x", {"a"}, LineReader::Result::kTooLong}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineReader, ManyLinesAcrossBufferRefills) {
  std::string content;
  Lines expected;
  for (int i = 0; i < 50000; ++i) {
    expected.push_back("line-" + std::to_string(i));
    content += expected.back() + (i % 2 ? "\r\n" : "\n");
  }
  // About half a megabyte of mixed LF and CRLF endings passes through a 70000-byte buffer several
  // times, so some lines and some CRLF pairs are split across refills.
  EXPECT_EQ(Read(content, 70000).lines, expected);
}

}  // namespace
}  // namespace qm
