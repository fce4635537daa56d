// Cutting record lines into fields.
#include "datafile/record_line.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm::datafile::internal {
namespace {

struct SplitCase {
  const char* name;
  std::string line;
  std::optional<std::pair<std::string, std::string>> fields;  // path, signature; nullopt: no record
};

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, CutsAtTabs) {
  const SplitCase& c = GetParam();
  RecordFields fields;
  const bool ok = SplitRecord(c.line, &fields);
  ASSERT_EQ(ok, c.fields.has_value());
  if (ok) {
    EXPECT_EQ(fields.path, c.fields->first);
    EXPECT_EQ(fields.signature(), c.fields->second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCases,
    ::testing::Values(
        SplitCase{"record", "2024.05.06 07:08:09\tC:/a b.txt\tsig==\t", std::pair{"C:/a b.txt", "sig=="}},
        SplitCase{"three_fields_without_last_tab", "t\tp\ts", std::pair{"p", "s"}},
        SplitCase{"extra_fields", "t\tp\ts\tx\ty", std::pair{"p", "s"}},
        SplitCase{"empty_fields", "\t\t", std::pair{"", ""}},
        SplitCase{"two_fields", "t\tp", std::nullopt},
        SplitCase{"no_tab", "junk", std::nullopt},
        SplitCase{"short_time_field", "t\t" + std::string(17, 'p') + "\tsig\t", std::pair{std::string(17, 'p'), "sig"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 19-byte time field is recognised by its TAB; an earlier TAB anywhere
// in those bytes still ends the first field.
TEST(SplitRecord, EarlierTabWinsOverTheTimeFieldPosition) {
  for (std::size_t at = 0; at < 19; ++at) {
    std::string line(19, 'x');
    line[at] = '\t';
    line += "\tsig\t";
    RecordFields fields;
    ASSERT_TRUE(SplitRecord(line, &fields)) << at;
    EXPECT_EQ(fields.path, std::string(18 - at, 'x')) << at;
    EXPECT_EQ(fields.signature(), "sig") << at;
  }
}

}  // namespace
}  // namespace qm::datafile::internal
