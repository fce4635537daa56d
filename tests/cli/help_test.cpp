/*
 * Checks the help screens and the pieces they are built from. AppHelp prints the NAME, USAGE,
 * VERSION, COMMANDS and GLOBAL OPTIONS sections. CommandHelp prints NAME, USAGE and OPTIONS for
 * one command, prefixed by the program name. OptionColumns renders one option as its names column
 * and its usage column. AlignedRows indents rows and pads the first column so that the second
 * columns line up.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/fixture.h"

namespace qm::cli {
namespace {

TEST(AppHelp, SectionsInOrderWithColumnsAlignedPerSection) {
  // Each section is aligned on its own. In COMMANDS the second column starts two spaces after the
  // widest entry, signList, sl, while GLOBAL OPTIONS uses the width of its own longest entry. The
  // built-in help and version switches follow the config option.
  EXPECT_EQ(AppHelp(WithBuiltIns(testing::SampleApp())),
            "NAME:\n"
            "   Quillmark - Quillmark\n"
            "\n"
            "USAGE:\n"
            "   Quillmark\n"
            "\n"
            "VERSION:\n"
            "   1.0\n"
            "\n"
            "COMMANDS:\n"
            "   signOne, so   签名单个文件\n"
            "   signDir, sd   签名文件夹指定文件\n"
            "   signList, sl  签名文件列表\n"
            "   list, l       列出所有文件名\n"
            "   help, h       Shows a list of commands or help for one command\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   --config FILE, -c FILE  Load configuration from FILE (default: \"configs/config.yaml\")\n"
            "   --help, -h              show help (default: false)\n"
            "   --version, -v           print the version (default: false)\n");
}

// Options keep the command's order with help appended last, and the usage line puts the program
// name qm before the command.
TEST(CommandHelp, NamesProgramAndListsOptionsWithHelpLast) {
  const Application app = WithBuiltIns(testing::SampleApp());
  EXPECT_EQ(CommandHelp(app, app.commands[0]),
            "NAME:\n"
            "   qm signOne - 签名单个文件\n"
            "\n"
            "USAGE:\n"
            "   qm signOne [command options] [arguments...]\n"
            "\n"
            "OPTIONS:\n"
            "   --path value, -p value  签名单个文件\n"
            "   --config FILE, -c FILE  Load configuration from FILE (default: \"configs/config.yaml\")\n"
            "   --help, -h              show help (default: false)\n");
}

// The built-in help command shows [command] where other commands show [arguments...], and its only
// option is its own help switch.
TEST(CommandHelp, BuiltInHelpCommandShowsItsArgumentText) {
  const Application app = WithBuiltIns(testing::SampleApp());
  EXPECT_EQ(CommandHelp(app, app.commands.back()),
            "NAME:\n"
            "   qm help - Shows a list of commands or help for one command\n"
            "\n"
            "USAGE:\n"
            "   qm help [command options] [command]\n"
            "\n"
            "OPTIONS:\n"
            "   --help, -h  show help (default: false)\n");
}

struct ColumnsCase {
  const char* name;
  Option option;
  std::string first;
  std::string second;
};

// A switch takes no value, so its names column gets no placeholder even though its usage holds a
// backquoted word.
Option SwitchOption() {
  Option o = testing::TextOption("verbose", "V", "talk `more`", "false");
  o.is_switch = true;
  return o;
}

class OptionColumnsCases : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(OptionColumnsCases, Renders) {
  EXPECT_EQ(OptionColumns(GetParam().option), std::make_pair(GetParam().first, GetParam().second));
}

// The first backquoted word of the usage becomes the placeholder and loses its backquotes. Without
// one, the placeholder is value. A default is appended quoted and escaped. Even a two-letter name
// gets two hyphens.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionColumnsCases,
    ::testing::Values(
        ColumnsCase{"placeholder_and_default", testing::ConfigOption(), "--config FILE, -c FILE",
                    "Load configuration from FILE (default: \"configs/config.yaml\")"},
        ColumnsCase{"word_value_without_placeholder", testing::TextOption("path", "p", "签名单个文件"),
                    "--path value, -p value", "签名单个文件"},
        ColumnsCase{"no_alias", testing::TextOption("path", "", "签名文件列表里的文件"), "--path value",
                    "签名文件列表里的文件"},
        ColumnsCase{"only_first_placeholder", testing::TextOption("out", "", "write `DIR` or `X`"), "--out DIR",
                    "write DIR or `X`"},
        ColumnsCase{"default_quoted_with_escapes", testing::TextOption("sep", "", "separator", "a\"b"),
                    "--sep value", "separator (default: \"a\\\"b\")"},
        ColumnsCase{"switch_has_no_placeholder", SwitchOption(), "--verbose, -V", "talk more (default: false)"},
        ColumnsCase{"two_letter_name_gets_two_hyphens", testing::TextOption("id", "i", ""), "--id value, -i value",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Padding counts characters, not bytes. 签名 is two characters wide, so it gets three spaces where
// abc gets two, and a row with an empty second column has no trailing blanks.
TEST(AlignedRows, PadsByCharactersNotBytes) {
  EXPECT_EQ(AlignedRows({{"签名", "a"}, {"abc", "b"}, {"x", ""}}),
            "   签名   a\n"
            "   abc  b\n"
            "   x\n");
}

TEST(VersionLine, NameAndVersion) { EXPECT_EQ(VersionLine(testing::SampleApp()), "Quillmark version 1.0\n"); }

}  // namespace
}  // namespace qm::cli
