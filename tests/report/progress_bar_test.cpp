#include "report/progress_bar.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace qm::report {
namespace {

using std::chrono::milliseconds;
using test::Filled;
using Writes = std::vector<std::string>;

std::string Blanks(int n) { return std::string(n, ' '); }
// The blanking write that precedes every drawing.
std::string Erase(int cells) { return "\r" + Blanks(cells) + "\r"; }

class ProgressBarTest : public ::testing::Test {
 protected:
  test::RecordingConsole console;
  test::ManualClock clock;

  // Advances at `at` after creation and expects success.
  void AddAt(ProgressBar& bar, milliseconds at) {
    clock.At(at);
    const Status status = bar.Add();
    ASSERT_FALSE(status) << status->text;
  }
};

TEST_F(ProgressBarTest, TotalZeroDrawsOneLineAndRefusesToAdvance) {
  ProgressBar bar(0, "签名", console, clock);
  const Writes first = {"\r\r", "\r签名   0% |" + Blanks(40) + "| (0/0) [0s:0s]"};
  EXPECT_EQ(console.Writes(), first);

  clock.At(milliseconds{2000});
  const Status status = bar.Add();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->text.empty());
  EXPECT_EQ(console.Writes(), first);
}

TEST_F(ProgressBarTest, ThreeFilesEveryDrawingExactly) {
  ProgressBar bar(3, "签名", console, clock);
  AddAt(bar, milliseconds{300});   // no sample yet: 1 file in 0.3 s leaves 0.6 s
  AddAt(bar, milliseconds{1000});  // first sample, 2 files/s: 0.5 s left
  AddAt(bar, milliseconds{2500});

  // 签名 takes 4 cells, so the first line is 66 cells wide, not its 94 bytes.
  const Writes expected = {
      "\r\r",
      "\r签名   0% |" + Blanks(40) + "| (0/3) [0s:0s]",
      Erase(66),
      "\r签名  33% |" + Filled(13) + Blanks(27) + "| (1/3) [0s:0s]",
      Erase(66),
      "\r签名  66% |" + Filled(26) + Blanks(14) + "| (2/3) [1s:0s]",
      Erase(66),
      "\r签名 100% |" + Filled(40) + "| (3/3)",
  };
  EXPECT_EQ(console.Writes(), expected);

  // Finished: nothing more is drawn.
  clock.At(milliseconds{3000});
  EXPECT_TRUE(bar.Add());
  EXPECT_EQ(console.Writes(), expected);
}

TEST_F(ProgressBarTest, ThreeOfFourKeepsTheBracketPart) {
  ProgressBar bar(4, "签名", console, clock);
  for (int i = 1; i <= 3; ++i) AddAt(bar, milliseconds{100 * i});
  // 3 files in 0.3 s: 10 files/s, so 0.1 s left, cut to 0s.
  EXPECT_EQ(console.Writes().back(), "\r签名  75% |" + Filled(30) + Blanks(10) + "| (3/4) [0s:0s]");
}

// Several files counted at once draw one line, and never beyond the total.
TEST_F(ProgressBarTest, AddingSeveralDrawsOnceAndStopsAtTheTotal) {
  ProgressBar bar(10, "签名", console, clock);
  const std::size_t before = console.Writes().size();
  ASSERT_FALSE(bar.Add(3));
  EXPECT_EQ(console.Writes().size(), before + 2);  // one blanking, one line
  EXPECT_EQ(console.Writes().back(), "\r签名  30% |" + Filled(12) + Blanks(28) + "| (3/10) [0s:0s]");
  EXPECT_TRUE(bar.Add(8));
  EXPECT_TRUE(bar.Add(0));
  EXPECT_EQ(console.Writes().size(), before + 2);
  ASSERT_FALSE(bar.Add(7));
  EXPECT_EQ(console.Writes().back(), "\r签名 100% |" + Filled(40) + "| (10/10)");
}

TEST_F(ProgressBarTest, QuotientDecidesPercentAndCells) {
  // 29/100 is just below 0.29 in double precision: 28 % and 11 cells.
  ProgressBar bar(100, "验签", console, clock);
  for (int i = 1; i <= 29; ++i) AddAt(bar, milliseconds{0});
  EXPECT_EQ(console.Writes().back(), "\r验签  28% |" + Filled(11) + Blanks(29) + "| (29/100) [0s:0s]");
}

TEST_F(ProgressBarTest, ThreeOfTenWithSamples) {
  ProgressBar bar(10, "签名", console, clock);
  AddAt(bar, milliseconds{600});   // sample 1/0.6
  AddAt(bar, milliseconds{1200});  // sample 1/0.6
  AddAt(bar, milliseconds{2100});  // sample 1/0.9; mean 1.48/s leaves 4.7 s
  EXPECT_EQ(console.Writes().back(), "\r签名  30% |" + Filled(12) + Blanks(28) + "| (3/10) [2s:4s]");
}

TEST_F(ProgressBarTest, WithoutSampleRateIsDoneOverTimeSinceCreation) {
  ProgressBar bar(10, "签名", console, clock);
  AddAt(bar, milliseconds{400});  // 2.5 files/s: 9 files take 3.6 s, cut to 3s
  EXPECT_EQ(console.Writes().back(), "\r签名  10% |" + Filled(4) + Blanks(36) + "| (1/10) [0s:3s]");
  AddAt(bar, milliseconds{1900});  // sample 2/1.9: 8 files take 7.6 s; elapsed 1.9 s cut to 1s
  EXPECT_EQ(console.Writes().back(), "\r签名  20% |" + Filled(8) + Blanks(32) + "| (2/10) [1s:7s]");
}

TEST_F(ProgressBarTest, RateIsMeanOfTheTenLatestSamples) {
  ProgressBar bar(100, "签名", console, clock);
  for (int i = 1; i <= 10; ++i) AddAt(bar, milliseconds{1000 * i});  // ten samples of 1 file/s
  EXPECT_EQ(console.Writes().back(), "\r签名  10% |" + Filled(4) + Blanks(36) + "| (10/100) [10s:1m30s]");

  AddAt(bar, milliseconds{10250});  // too soon for a sample: still 1 file/s
  EXPECT_EQ(console.Writes().back(), "\r签名  11% |" + Filled(4) + Blanks(36) + "| (11/100) [10s:1m29s]");
  AddAt(bar, milliseconds{10500});  // exactly half a second is not more than half
  EXPECT_EQ(console.Writes().back(), "\r签名  12% |" + Filled(4) + Blanks(36) + "| (12/100) [10s:1m28s]");

  // Sample 3 files/s pushes out the oldest: mean (9 + 3) / 10 = 1.2, and
  // 87 files take 72.5 s.
  AddAt(bar, milliseconds{11000});
  EXPECT_EQ(console.Writes().back(), "\r签名  13% |" + Filled(5) + Blanks(35) + "| (13/100) [11s:1m12s]");
}

TEST_F(ProgressBarTest, BlankingCoversTheWidestLineSoFar) {
  ProgressBar bar(100, "签名", console, clock);
  for (int i = 1; i <= 42; ++i) AddAt(bar, milliseconds{1000 * i});  // 1 file/s throughout
  const Writes writes = console.Writes();
  // Drawing i is writes[2 * i + 1], preceded by its blanking.
  EXPECT_EQ(writes[2 * 41 + 1], "\r签名  41% |" + Filled(16) + Blanks(24) + "| (41/100) [41s:59s]");  // 71 cells
  // The widest lines were those like "(10/100) [10s:1m30s]": 73 cells.
  EXPECT_EQ(writes[2 * 42], Erase(73));
  EXPECT_EQ(writes[2 * 1], Erase(66 + 2));  // after the first line "(0/100) [0s:0s]"
}

TEST_F(ProgressBarTest, DescriptionIsWrittenAsGiven) {
  ProgressBar bar(2, "", console, clock);
  AddAt(bar, milliseconds{0});
  const Writes expected = {"\r\r", "\r   0% |" + Blanks(40) + "| (0/2) [0s:0s]", Erase(62),
                           "\r  50% |" + Filled(20) + Blanks(20) + "| (1/2) [0s:0s]"};
  EXPECT_EQ(console.Writes(), expected);
}

struct WriteFailureCase {
  const char* name;
  std::size_t failing_write;  // 2 is the blanking of the first Add, 3 its drawing
};

class ProgressBarWriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(ProgressBarWriteFailureTest, AddReportsTheFailedWrite) {
  test::RecordingConsole console(GetParam().failing_write);
  test::ManualClock clock;
  ProgressBar bar(3, "签名", console, clock);
  const Status status = bar.Add();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text, "写入标准输出失败");
}

INSTANTIATE_TEST_SUITE_P(Writes, ProgressBarWriteFailureTest,
                         ::testing::Values(WriteFailureCase{"Blanking", 2}, WriteFailureCase{"Drawing", 3}),
                         [](const auto& info) { return info.param.name; });

TEST(ProgressBarCreationTest, FailedFirstDrawingIsIgnoredButTheNextAddFails) {
  test::RecordingConsole console(0);
  test::ManualClock clock;
  ProgressBar bar(3, "签名", console, clock);
  const std::size_t at_creation = console.attempts();
  EXPECT_GE(at_creation, 1u) << "the first drawing was never tried";
  EXPECT_TRUE(console.pieces.empty());
  const Status status = bar.Add();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text, "写入标准输出失败");
  EXPECT_GT(console.attempts(), at_creation);
}

}  // namespace
}  // namespace qm::report
