// Where the console writer may cut UTF-8 text between two writes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/internal.h"

namespace qm::platform::internal {
namespace {

// One table row. name labels the instance, text is the input, and complete is the count of leading
// bytes CompleteUtf8Length should report as ready to write.
struct BoundaryCase {
  const char* name;
  std::string text;
  std::size_t complete;
  // Lets gtest show a failing row by its name rather than by the struct's raw bytes.
  friend void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }
};

class BoundaryCases : public ::testing::TestWithParam<BoundaryCase> {};

// A lead byte whose character later bytes could still complete is held back, along with its
// continuations. For example, "a\xE9\xAA" gives 1, because E9 opens a three-byte character that
// has only one continuation so far. Bytes that can never form a valid character count as complete:
// invalid leads FF and C0, stray continuations, and starts like ED A0 or E0 80.
TEST_P(BoundaryCases, HoldsBackOnlyTheStartOfACharacterStillToCome) {
  EXPECT_EQ(CompleteUtf8Length(GetParam().text), GetParam().complete);
}

// 验 is E9 AA 8C, é is C3 A9, 😀 is F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundaryCases,
    ::testing::Values(BoundaryCase{"empty", "", 0}, BoundaryCase{"ascii", "abc\n", 4},
                      BoundaryCase{"whole_chinese", "a\xE9\xAA\x8C", 4},
                      BoundaryCase{"three_byte_lead_alone", "a\xE9", 1},
                      BoundaryCase{"three_byte_two_of_three", "a\xE9\xAA", 1},
                      BoundaryCase{"only_a_lead", "\xE9", 0},
                      BoundaryCase{"two_byte_lead_alone", "ab\xC3", 2},
                      BoundaryCase{"whole_two_byte", "\xC3\xA9", 2},
                      BoundaryCase{"four_byte_three_of_four", "x\xF0\x9F\x98", 1},
                      BoundaryCase{"whole_four_byte", "x\xF0\x9F\x98\x80", 5},
                      BoundaryCase{"stray_continuation", "a\x80", 2},
                      BoundaryCase{"continuations_past_any_character", "\xE9\xAA\x8C\x8C\x8C", 5},
                      BoundaryCase{"invalid_lead", "a\xFF", 2}, BoundaryCase{"overlong_lead", "a\xC0", 2},
                      BoundaryCase{"lead_then_ascii", "\xE9z", 2},
                      BoundaryCase{"surrogate_range_never_completes", "a\xED\xA0", 3},
                      BoundaryCase{"overlong_three_byte_never_completes", "a\xE0\x80", 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::platform::internal
