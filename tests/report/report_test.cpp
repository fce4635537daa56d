/*
 * Tests FormatOutput, which writes a batch summary to the console passed as its fifth argument. A
 * RecordingConsole stores each write as a piece of text with a flag that marks it red. The tests
 * fix the output order: a count line, then a header only when failures are listed, then one red
 * entry per failure, then a closing newline. Counts are printed exactly as passed, not taken from
 * the table. Failures passed as the last argument come before the table's entries, and a failed
 * write does not stop the writes after it.
 */
#include "report/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"

namespace qm::report {
namespace {

using Piece = test::RecordingConsole::Piece;
using Pieces = std::vector<Piece>;

TEST(FormatOutputTest, NothingHandled) {
  test::RecordingConsole console;
  FormatOutput(0, 0, {}, kSignFailureHeader, console);
  // With no failures listed, no header is written, so only the count line and the closing newline
  // appear.
  EXPECT_EQ(console.pieces, (Pieces{{"\n成功0个,失败0个\n", false}, {"\n", false}}));
}

TEST(FormatOutputTest, AllSucceededHasNoHeader) {
  test::RecordingConsole console;
  FormatOutput(12, 0, {}, kVerifyFailureHeader, console);
  EXPECT_EQ(console.pieces, (Pieces{{"\n成功12个,失败0个\n", false}, {"\n", false}}));
}

TEST(FormatOutputTest, SigningBatchWithOneFailureListsItInRed) {
  test::RecordingConsole console;
  // A signing batch passes kSignFailureHeader. Each failure entry is the path, a tab, the labelled
  // reason and a blank line, all written as one red piece.
  FormatOutput(3, 1, {{"D:/data/b.bin", "打开文件失败"}}, kSignFailureHeader, console);
  const Pieces expected = {
      {"\n成功3个,失败1个\n", false},
      {"以下为签名失败文件及失败原因\n", false},
      {"D:/data/b.bin\t失败原因：打开文件失败\n\n", true},
      {"\n", false},
  };
  EXPECT_EQ(console.pieces, expected);
}

TEST(FormatOutputTest, CountsAsGivenEachEntryOnce) {
  test::RecordingConsole console;
  const FailureTable failures = {{"a.txt", "原因一"}, {"b.txt", "原因二"}};
  FormatOutput(0, 3, failures, kVerifyFailureHeader, console);
  // There are five pieces: count, header, two entries and the closing newline. The failure count 3
  // is printed even though the table holds only two entries.
  ASSERT_EQ(console.pieces.size(), 5u);
  EXPECT_EQ(console.pieces[0], (Piece{"\n成功0个,失败3个\n", false}));
  EXPECT_EQ(console.pieces[1], (Piece{"以下为验签失败文件及失败原因\n", false}));
  // The table has no defined order.
  const Pieces red(console.pieces.begin() + 2, console.pieces.begin() + 4);
  EXPECT_THAT(red, ::testing::UnorderedElementsAre(Piece{"a.txt\t失败原因：原因一\n\n", true},
                                                   Piece{"b.txt\t失败原因：原因二\n\n", true}));
  EXPECT_EQ(console.pieces[4], (Piece{"\n", false}));
}

// Failures that must be read first (the data file's seal) come before the
// table, in red like the others.
TEST(FormatOutputTest, FirstFailuresLeadTheList) {
  test::RecordingConsole console;
  FormatOutput(1, 2, {{"b.txt", "原因二"}}, kVerifyFailureHeader, console, {{"data.txt", "封签不符"}});
  const Pieces expected = {
      {"\n成功1个,失败2个\n", false},
      {"以下为验签失败文件及失败原因\n", false},
      {"data.txt\t失败原因：封签不符\n\n", true},
      {"b.txt\t失败原因：原因二\n\n", true},
      {"\n", false},
  };
  EXPECT_EQ(console.pieces, expected);
}

TEST(FormatOutputTest, FailedWritesDoNotCutTheReportShort) {
  // Only the red piece is recorded, so the entry is still written after the count and header
  // writes fail.
  test::RecordingConsole console(0);  // every plain write fails
  FormatOutput(1, 1, {{"a.txt", "原因"}}, kSignFailureHeader, console);
  EXPECT_EQ(console.pieces, (Pieces{{"a.txt\t失败原因：原因\n\n", true}}));
}

}  // namespace
}  // namespace qm::report
