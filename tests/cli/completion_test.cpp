/*
 * Checks the text printed for shell completion. CommandCandidates lists each command name and then
 * its alias, one per line, with the built-in help command last; for zsh it adds the usage after a
 * colon. OptionCandidates offers the long and alias forms of a command's options that extend the
 * typed word. It leaves out exact matches and options already on the line.
 */
#include "cli/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/fixture.h"

namespace qm::cli {
namespace {

TEST(CommandCandidates, NamesThenAliasesInOrderHelpLast) {
  // WithBuiltIns appends the help command, so help and h follow the four sample commands.
  const Application app = WithBuiltIns(testing::SampleApp());
  EXPECT_EQ(CommandCandidates(app.commands, false), "signOne\nso\nsignDir\nsd\nsignList\nsl\nlist\nl\nhelp\nh\n");
}

TEST(CommandCandidates, WithUsageForZsh) {
  std::vector<Command> commands = WithBuiltIns(testing::SampleApp()).commands;
  // Erasing everything between the first and last command leaves signOne and the built-in help,
  // which keeps the zsh output short.
  commands.erase(commands.begin() + 1, commands.end() - 1);
  EXPECT_EQ(CommandCandidates(commands, true),
            "signOne:签名单个文件\nso:签名单个文件\n"
            "help:Shows a list of commands or help for one command\nh:Shows a list of commands or help for one command\n");
}

struct OptionCase {
  const char* name;
  std::string typed;
  std::vector<std::string> command_line;  // besides `typed`
  std::string expected;
};

class OptionCandidatesCases : public ::testing::TestWithParam<OptionCase> {};

// signDir's options: path/p, regex/r, config/c, help/h.
TEST_P(OptionCandidatesCases, Offers) {
  const OptionCase& c = GetParam();
  std::vector<std::string> line = c.command_line;
  line.push_back(c.typed);
  // The typed word and then the completion switch end the line, which is the order
  // OptionCandidates scans for options already given.
  line.push_back("--generate-bash-completion");
  const Application app = WithBuiltIns(testing::SampleApp());
  // commands[1] is signDir, whose options are listed above the test.
  EXPECT_EQ(OptionCandidates(app.commands[1].options, c.typed, line), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionCandidatesCases,
    ::testing::Values(
        OptionCase{"lone_hyphen_offers_all", "-", {}, "--path\n-p\n--regex\n-r\n--config\n-c\n--help\n-h\n"},
        OptionCase{"two_hyphens_skip_one_letter_names", "--", {}, "--path\n--regex\n--config\n--help\n"},
        OptionCase{"alias_typed_completes_to_long_name", "-p", {}, "--path\n"},
        OptionCase{"prefix", "--re", {}, "--regex\n"},
        OptionCase{"exact_name_not_offered", "--path", {}, ""},
        OptionCase{"three_hyphens_strip_only_two", "---p", {}, ""},
        OptionCase{"already_on_line_not_offered", "-", {"--path", "x", "-c", "y"}, "-p\n--regex\n-r\n--config\n--help\n-h\n"},
        OptionCase{"no_match", "-z", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::cli
