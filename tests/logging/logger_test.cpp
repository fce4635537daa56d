/*
 * Tests four parts of the logger. JoinOperands adds a blank only between two adjacent non-text
 * operands. QuoteValue leaves bare words unquoted and quotes and escapes everything else.
 * FormatLine writes the fields in time, level, msg order, and Log filters by level while writing
 * through SetOutput into a temporary file.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace qm::logging {
namespace {

TEST(JoinOperands, BlankOnlyBetweenTwoNonTexts) {
  EXPECT_EQ(JoinOperands({"syslog连接失败", Error{",未配置syslog地址"}}), "syslog连接失败,未配置syslog地址");
  EXPECT_EQ(JoinOperands({"a", "b"}), "ab");
  EXPECT_EQ(JoinOperands({Error{"x"}, Error{"y"}}), "x y");
  // The Error and the text join without a blank, as do the text and 3, but 3 and 4 are both
  // non-texts, so a blank separates them.
  EXPECT_EQ(JoinOperands({Error{"x"}, "t", 3, 4}), "xt3 4");
  EXPECT_EQ(JoinOperands({}), "");
}

struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;
};

class QuoteCases : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteCases, Quotes) { EXPECT_EQ(QuoteValue(GetParam().in), GetParam().out); }

// Letters, digits, the characters - . _ / @ ^ + and the empty string stay bare. A blank, quote,
// backslash, colon, control byte, DEL, invalid byte or non-ASCII text forces quotes. Controls and
// invalid bytes are written as backslash-x escapes, and non-printable code points as backslash-u
// escapes.
INSTANTIATE_TEST_SUITE_P(
    Table, QuoteCases,
    ::testing::Values(
        QuoteCase{"bare_word", "error", "error"},
        QuoteCase{"bare_specials", "a-b.c_d/e@f^g+h9", "a-b.c_d/e@f^g+h9"},
        QuoteCase{"empty_is_bare", "", ""},
        QuoteCase{"blank", "a b", R"("a b")"},
        QuoteCase{"quotes_escaped", R"(Required flag "path" not set)", R"("Required flag \"path\" not set")"},
        QuoteCase{"backslashes_doubled", R"(e:\test)", R"("e:\\test")"},
        QuoteCase{"chinese_as_is", "文件名不能为空", "\"文件名不能为空\""},
        QuoteCase{"controls", "a\nb\rc\td\x01", R"("a\nb\rc\td\x01")"},
        QuoteCase{"del", "\x7f", R"("\x7f")"},
        QuoteCase{"invalid_utf8", "a\xff", R"("a\xff")"},
        QuoteCase{"nonprintable_unicode", "a\xE2\x80\x8B\xC2\xA0", R"("a\u200b\u00a0")"},
        QuoteCase{"colon", "a:b", R"("a:b")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatLine, FieldsInOrderAndEmptyMessageLeftOut) {
  EXPECT_EQ(FormatLine("2026-01-02T03:04:05+08:00", Level::kFatal, "boom"),
            "time=\"2026-01-02T03:04:05+08:00\" level=fatal msg=boom\n");
  EXPECT_EQ(FormatLine("2026-01-02T03:04:05Z", Level::kError, ""), "time=\"2026-01-02T03:04:05Z\" level=error\n");
}

TEST(Log, WritesAtOrAboveInfoOnly) {
  std::FILE* f = std::tmpfile();
  SetOutput(f);
  LogError({"打开data文件失败", Error{"open x: no such file"}});
  Log(Level::kDebug, {"dropped"});
  Log(Level::kInfo, {"kept"});
  SetOutput(nullptr);
  std::rewind(f);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string out(buf, n);
  // The error line's time must be RFC 3339 with Z or a numeric offset. The debug line must be
  // absent, and kept stays unquoted because it needs no quotes.
  const std::regex re(
      "time=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\" level=error "
      "msg=\"打开data文件失败open x: no such file\"\n"
      "time=\"[^\"]+\" level=info msg=kept\n");
  EXPECT_TRUE(std::regex_match(out, re)) << out;
}

}  // namespace
}  // namespace qm::logging
