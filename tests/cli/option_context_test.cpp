/*
 * Checks OptionContext lookups. A context pairs an option list with its parsed values and may have
 * a parent context. String answers under either the name or the alias. It prefers a value given on
 * the command line, then one given at the application level, then a default. An unknown name, or
 * an option with neither a value nor a default, yields the empty string.
 */
#include "cli/option_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/fixture.h"

namespace qm::cli {
namespace {

struct ContextCase {
  const char* name;
  std::vector<std::string> app_args;      // before the command name
  std::vector<std::string> command_args;  // after it (signDir: path/p, regex/r, config/c)
  const char* asked;
  std::string expected;
};

class ContextValues : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextValues, AnswersUnderAnyNameWithFallbacks) {
  const ContextCase& c = GetParam();
  const Application app = WithBuiltIns(testing::SampleApp());
  const ParsedOptions app_parsed = ParseOptions(app.options, c.app_args);
  const ParsedOptions command_parsed = ParseOptions(app.commands[1].options, c.command_args);
  // Both lists must parse cleanly, so a broken case fails here rather than as a wrong value below.
  ASSERT_FALSE(app_parsed.error || command_parsed.error);
  const OptionContext app_context(app.options, app_parsed);
  // The application context is passed by address and declared first, so it outlives the command
  // context that falls back to it.
  const OptionContext context(app.commands[1].options, command_parsed, &app_context);
  EXPECT_EQ(context.String(c.asked), c.expected);
}

// An explicitly empty command value still beats the application's value, so fallback depends on
// whether a value was given, not on whether it is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ContextValues,
    ::testing::Values(
        ContextCase{"default_config", {}, {}, "config", "configs/config.yaml"},
        ContextCase{"default_under_alias", {}, {}, "c", "configs/config.yaml"},
        ContextCase{"command_config", {}, {"-c", "cmd.yaml"}, "config", "cmd.yaml"},
        ContextCase{"app_config_reaches_command", {"-c", "app.yaml"}, {}, "config", "app.yaml"},
        ContextCase{"app_config_under_alias", {"--config=app.yaml"}, {}, "c", "app.yaml"},
        ContextCase{"command_config_wins", {"-c", "app.yaml"}, {"--config", "cmd.yaml"}, "c", "cmd.yaml"},
        ContextCase{"empty_command_value_wins", {"-c", "app.yaml"}, {"-c="}, "config", ""},
        ContextCase{"regex_under_alias", {}, {"--regex", "\\.txt$"}, "r", "\\.txt$"},
        ContextCase{"path_without_default", {}, {"-r", "x"}, "path", ""},
        ContextCase{"unknown_name", {}, {"-p", "x"}, "nosuch", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The command's list has no config option at all, yet the lookup still reaches the application's
// default through the parent.
TEST(OptionContext, CommandWithoutTheOptionFallsBackToApplicationDefault) {
  const std::vector<Option> app_options = {testing::ConfigOption()};
  const std::vector<Option> command_options = {testing::TextOption("path", "p", "")};
  // An empty ParsedOptions means no option was given on either line.
  const ParsedOptions none;
  const OptionContext app_context(app_options, none);
  const OptionContext context(command_options, none, &app_context);
  EXPECT_EQ(context.String("config"), "configs/config.yaml");
}

}  // namespace
}  // namespace qm::cli
