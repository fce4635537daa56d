/*
 * Checks ParseOptions and the checks run on its result. ParseOptions walks the arguments in order
 * and stores each value under the option's long name. It stops at the first argument that is not
 * an option, at --, or at the first error, whose text it keeps. The remaining arguments become
 * positional. TwoFormsError and MissingRequiredError then inspect a clean result against the same
 * option list, and Quote is checked on its own.
 */
#include "cli/option_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/fixture.h"

namespace qm::cli {
namespace {

// signOne's options as the parser sees them: path/p (required), config/c, help/h.
std::vector<Option> SignOneOptions() { return WithBuiltIns(testing::SampleApp()).commands[0].options; }

struct SyntaxCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;
  std::string error;  // empty: none
};

class OptionSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(OptionSyntax, Parses) {
  const SyntaxCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(SignOneOptions(), c.args);
  EXPECT_EQ(parsed.values, c.values);
  EXPECT_EQ(parsed.positional, c.positional);
  // value_or lets a case with no error compare equal to an empty expected text.
  EXPECT_EQ(parsed.error.value_or(""), c.error);
}

using V = std::map<std::string, std::string>;
using A = std::vector<std::string>;

// One or two hyphens name the same option. A value comes from the next argument or from after the
// first equals sign, the last value wins, and a value may begin with a hyphen. A switch never
// takes the next argument: help becomes true unless an equals gives another boolean, and the last
// one wins, so -h=T after --help=0 leaves true. An error names the option with a single hyphen, as
// -Path for --Path=x, and keeps the values parsed before it. Bad syntax keeps the offending
// argument as positional, while an unknown option does not.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionSyntax,
    ::testing::Values(
        SyntaxCase{"short_next_arg", {"-p", "x"}, V{{"path", "x"}}, {}, ""},
        SyntaxCase{"long_next_arg", {"--path", "x"}, V{{"path", "x"}}, {}, ""},
        SyntaxCase{"long_name_one_hyphen", {"-path", "x"}, V{{"path", "x"}}, {}, ""},
        SyntaxCase{"value_after_equals", {"--path=x"}, V{{"path", "x"}}, {}, ""},
        SyntaxCase{"equals_inside_value", {"-p=a=b", "-c", "k=v"}, V{{"path", "a=b"}, {"config", "k=v"}}, {}, ""},
        SyntaxCase{"empty_value_counts", {"-p="}, V{{"path", ""}}, {}, ""},
        SyntaxCase{"later_value_wins", {"-p", "a", "-p", "b"}, V{{"path", "b"}}, {}, ""},
        SyntaxCase{"value_may_begin_with_hyphen", {"-p", "-c"}, V{{"path", "-c"}}, {}, ""},
        SyntaxCase{"switch_alone", {"-h"}, V{{"help", "true"}}, {}, ""},
        SyntaxCase{"switch_takes_no_next_arg", {"--help", "false"}, V{{"help", "true"}}, A{"false"}, ""},
        SyntaxCase{"switch_set_false", {"-h=false"}, V{{"help", "false"}}, {}, ""},
        SyntaxCase{"switch_set_zero", {"--help=0", "-h=T"}, V{{"help", "true"}}, {}, ""},
        SyntaxCase{"stops_at_positional", {"file", "-p", "x"}, V{}, A{"file", "-p", "x"}, ""},
        SyntaxCase{"lone_hyphen_is_positional", {"-", "-p", "x"}, V{}, A{"-", "-p", "x"}, ""},
        SyntaxCase{"double_hyphen_ends_options", {"-p", "x", "--", "-c", "y"}, V{{"path", "x"}}, A{"-c", "y"}, ""},
        SyntaxCase{"positional_after_options", {"-p", "x", "rest", "-c", "y"}, V{{"path", "x"}}, A{"rest", "-c", "y"}, ""},
        SyntaxCase{"letters_not_joined", {"-hp", "x"}, V{}, A{"x"}, "flag provided but not defined: -hp"},
        SyntaxCase{"three_hyphens", {"---path", "x"}, V{}, A{"---path", "x"}, "bad flag syntax: ---path"},
        SyntaxCase{"equals_after_hyphen", {"-=x"}, V{}, A{"-=x"}, "bad flag syntax: -=x"},
        SyntaxCase{"equals_after_two_hyphens", {"--=x"}, V{}, A{"--=x"}, "bad flag syntax: --=x"},
        SyntaxCase{"unknown_short", {"-x", "a", "b"}, V{}, A{"a", "b"}, "flag provided but not defined: -x"},
        SyntaxCase{"unknown_with_value", {"--Path=x"}, V{}, A{}, "flag provided but not defined: -Path"},
        SyntaxCase{"error_keeps_earlier_values", {"-c", "a", "-q"}, V{{"config", "a"}}, A{}, "flag provided but not defined: -q"},
        SyntaxCase{"missing_value", {"-c", "a", "-p"}, V{{"config", "a"}}, A{}, "flag needs an argument: -p"},
        SyntaxCase{"unreadable_switch", {"-h=maybe"}, V{}, A{}, "invalid boolean value \"maybe\" for -h: parse error"},
        SyntaxCase{"empty_switch_value", {"--help="}, V{}, A{}, "invalid boolean value \"\" for -help: parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CheckCase {
  const char* name;
  std::vector<std::string> args;
  std::string two_forms;  // empty: none
  std::string required;   // empty: none
};

class OptionChecks : public ::testing::TestWithParam<CheckCase> {};

// The arguments must parse without error so that only the two checks are under test.
TEST_P(OptionChecks, ReportsTwoFormsAndMissingRequired) {
  const CheckCase& c = GetParam();
  const ParsedOptions parsed = ParseOptions(SignOneOptions(), c.args);
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(TwoFormsError(SignOneOptions(), parsed).value_or(""), c.two_forms);
  EXPECT_EQ(MissingRequiredError(SignOneOptions(), parsed).value_or(""), c.required);
}

// The two-forms check fires when an option appears under both its alias and its name, in either
// order, and its message lists alias then name. Repeating one form is allowed. An empty value
// still counts as given for the required check.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionChecks,
    ::testing::Values(
        CheckCase{"nothing_given", {}, "", "Required flag \"path\" not set"},
        CheckCase{"empty_path_is_given", {"--path="}, "", ""},
        CheckCase{"alias_then_name", {"-p", "a", "--path", "b"}, "Cannot use two forms of the same flag: p path", ""},
        CheckCase{"name_then_alias", {"-path", "a", "-p", "b"}, "Cannot use two forms of the same flag: p path", ""},
        CheckCase{"config_both_forms", {"-p", "a", "-config", "x", "-c", "y"},
                  "Cannot use two forms of the same flag: c config", ""},
        CheckCase{"same_name_twice", {"-p", "a", "-p", "b"}, "", ""},
        CheckCase{"switch_both_forms", {"-h", "--help", "-p", "a"}, "Cannot use two forms of the same flag: h help", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// All missing required options are gathered into one message in declared order, and the plural
// flags is used when more than one is missing.
TEST(MissingRequiredError, NamesAllMissingInOneQuotedList) {
  const std::vector<Option> options = {testing::TextOption("path", "p", "", "", true),
                                       testing::TextOption("regex", "r", "", "", true),
                                       testing::TextOption("mode", "", "", "", true)};
  const std::vector<std::string> args = {"-r", "x"};
  EXPECT_EQ(MissingRequiredError(options, ParseOptions(options, args)), "Required flags \"path, mode\" not set");
}

// Quote always adds quotes, even around text that needs none. It escapes quotes, backslashes, tabs
// and newlines, and keeps non-ASCII text as it is.
TEST(Quote, AlwaysQuotesAndEscapes) {
  EXPECT_EQ(Quote("path"), "\"path\"");
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("a b"), "\"a b\"");
  EXPECT_EQ(Quote("say \"hi\"\\"), R"("say \"hi\"\\")");
  EXPECT_EQ(Quote("e:\t文件\n"), R"("e:\t文件\n")");
}

}  // namespace
}  // namespace qm::cli
