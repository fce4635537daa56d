#include "base/json_escape.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

class JsonEscapeCases : public ::testing::TestWithParam<Case> {};

TEST_P(JsonEscapeCases, Escapes) {
  // out starts empty, so it ends up holding exactly the text that AppendJsonString appends.
  std::string out;
  AppendJsonString(out, GetParam().in);
  EXPECT_EQ(out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscapeCases,
    ::testing::Values(
        Case{"plain", "abc", R"("abc")"},
        Case{"empty", "", R"("")"},
        Case{"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
        Case{"windows_path", "C:\\data\\a.txt", R"("C:\\data\\a.txt")"},
        Case{"lf_cr_tab", "\n\r\t", R"("\n\r\t")"},
        Case{"other_controls", std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\u0008\u000c")"},
        Case{"nul", std::string("a\0b", 3), R"("a\u0000b")"},
        Case{"html_characters", "<a>&", R"("\u003ca\u003e\u0026")"},
        Case{"del_kept", "\x7f", "\"\x7f\""},
        Case{"chinese_kept", "签名成功", "\"签名成功\""},
        Case{"line_separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        Case{"invalid_byte", "a\xFFz", R"("a\ufffdz")"},
        Case{"truncated_sequence_each_byte", "\xE4\xB8" "A", R"("\ufffd\ufffdA")"},
        Case{"overlong_encoding", "\xC0\xAF", R"("\ufffd\ufffd")"},
        Case{"surrogate_invalid", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        Case{"four_byte_kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A truncated sequence yields one replacement per byte, not one per sequence, so the two leftover
// lead bytes in the third check become two replacement characters.
TEST(ToValidUtf8, ReplacesEachByteThatBeginsNoSequence) {
  EXPECT_EQ(ToValidUtf8("签名 ok"), "签名 ok");
  EXPECT_EQ(ToValidUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToValidUtf8("\xE4\xB8"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8(""), "");
}

TEST(JsonObject, CompactInGivenOrder) {
  EXPECT_EQ(JsonObject({{"b64Data", "QUJD"}, {"certAlias", "a&b"}, {"hashType", ""}}),
            R"({"b64Data":"QUJD","certAlias":"a\u0026b","hashType":""})");
  EXPECT_EQ(JsonObject({}), "{}");
}

}  // namespace
}  // namespace qm
