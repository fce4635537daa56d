/*
 * Checks CellWidth, the number of terminal cells a UTF-8 string fills, against named cases.
 * Chinese and full-width characters take two cells, block and micro signs one, carriage returns
 * and combining marks none, and each byte of a broken sequence one.
 */
#include "report/cell_width.h"

#include <gtest/gtest.h>

namespace qm::report {
namespace {

struct WidthCase {
  const char* name;
  std::string text;
  std::size_t cells;
};

class CellWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(CellWidthTest, Counts) { EXPECT_EQ(CellWidth(GetParam().text), GetParam().cells); }

INSTANTIATE_TEST_SUITE_P(
    Table, CellWidthTest,
    ::testing::Values(WidthCase{"Empty", "", 0}, WidthCase{"Ascii", "| (3/10)", 8},
                      WidthCase{"ChineseTakesTwo", "签名", 4}, WidthCase{"FullWidthComma", "，", 2},
                      WidthCase{"BlockTakesOne", "███", 3}, WidthCase{"MicroSignTakesOne", "1µs", 3},
                      WidthCase{"CarriageReturnTakesNone", "\r签名\r", 4},
                      WidthCase{"CombiningMarkTakesNone", "e\xCC\x81", 1},
                      WidthCase{"InvalidBytesTakeOneEach", "a\xE7\xAD", 3}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::report
