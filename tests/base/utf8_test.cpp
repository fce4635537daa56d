/*
 * Checks DecodeUtf8 on one sequence at offset 0. For a valid sequence it returns the byte length
 * and stores the code point. It returns 0 for an overlong form, a surrogate, a value beyond the
 * Unicode maximum, a lone continuation byte, a truncated sequence or a bad continuation byte.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::size_t length;  // 0: invalid
  char32_t cp;
};

class DecodeUtf8Cases : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeUtf8Cases, Decodes) {
  // cp starts at a value no case expects, so a valid decode that leaves it unset fails. cp is
  // compared only when the length is nonzero.
  char32_t cp = 0xFFFFFFFF;
  EXPECT_EQ(DecodeUtf8(GetParam().text, 0, &cp), GetParam().length);
  if (GetParam().length != 0) {
    EXPECT_EQ(cp, GetParam().cp);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8Cases,
    ::testing::Values(Case{"ascii", "a", 1, U'a'}, Case{"two_bytes", "\xC3\xA9", 2, 0xE9},
                      Case{"chinese", "签", 3, 0x7B7E}, Case{"four_bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
                      Case{"largest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF}, Case{"beyond_largest", "\xF4\x90\x80\x80", 0, 0},
                      Case{"overlong_two", "\xC0\xAF", 0, 0}, Case{"overlong_three", "\xE0\x80\xAF", 0, 0},
                      Case{"overlong_four", "\xF0\x80\x80\xAF", 0, 0}, Case{"surrogate", "\xED\xA0\x80", 0, 0},
                      Case{"lone_continuation", "\x80", 0, 0}, Case{"truncated", "\xE7\xAD", 0, 0},
                      Case{"bad_continuation", "\xE7" "a" "\xBE", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
