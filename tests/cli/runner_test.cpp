/*
 * Checks cli::Run end to end on the sample application. Run parses the application options, picks
 * a command by name or alias and parses that command's options. It then prints help, the version
 * or completion candidates, or calls the command's action. Output goes to the given streams, and
 * the returned Outcome carries the exit status and any fatal error text. Each case compares
 * standard output, standard error, status, error text and the lines the action recorded.
 */
#include "cli/runner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/fixture.h"
#include "cli/help.h"

namespace qm::cli {
namespace {

// What the fixture's actions saw: one line per run command.
std::vector<std::string> runs;

// Record is the action of every sample command. It logs what the context returns for three
// options, then picks its result from the path value, so one action covers success, an error, a
// nonzero status and a thrown Stop.
Expected<int> Record(const Context& ctx) {
  // The path is read under its alias p and the others under their long names, so each logged line
  // also checks alias lookup from inside an action.
  runs.push_back("path=" + ctx.String("p") + " regex=" + ctx.String("regex") + " config=" + ctx.String("config"));
  if (ctx.String("path") == "fail") return Error{"失败了"};
  if (ctx.String("path") == "stop") throw Stop("stopped");
  if (ctx.String("path") == "partly") return 4;
  return 0;
}

// Every field has a default, so a case can leave off trailing fields it does not check.
struct RunCase {
  const char* name = "";
  std::vector<std::string> args = {};
  // Expected standard output; {app} and {<command>} stand for the help screens.
  std::string out = {};
  int status = 0;
  std::string error = {};             // the fatal line's text; empty: none
  std::vector<std::string> ran = {};  // what the actions saw
  std::string err = {};               // expected standard error
  bool zsh = false;
};

// The help screens are built from the sample application with built-ins added, so the expected
// output can name a screen instead of spelling it out.
std::string Expand(std::string text) {
  const Application app = WithBuiltIns(testing::SampleApp(Record));
  const auto replace = [&](const std::string& token, const std::string& by) {
    // Searching resumes after the inserted text, so the replacement itself is never scanned again
    // for the token.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size())) {
      text.replace(at, token.size(), by);
    }
  };
  replace("{app}", AppHelp(app));
  for (const Command& c : app.commands) replace("{" + c.name + "}", CommandHelp(app, c));
  return text;
}

class RunCases : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunCases, AnswersOrRunsOneCommand) {
  const RunCase& c = GetParam();
  // runs is shared by all cases, so it is cleared first to keep earlier lines out of this
  // comparison.
  runs.clear();
  std::ostringstream out, err;
  // Run gets the sample application without built-ins, yet its help must match Expand's screens,
  // which are built with WithBuiltIns, so Run adds the help and version entries itself.
  const Outcome outcome = cli::Run(testing::SampleApp(Record), c.args, Io{out, err, c.zsh});
  EXPECT_EQ(out.str(), Expand(c.out));
  EXPECT_EQ(err.str(), c.err);
  EXPECT_EQ(outcome.exit_status, c.status);
  EXPECT_EQ(outcome.error ? outcome.error->text : "", c.error);
  EXPECT_EQ(runs, c.ran);
}

using A = std::vector<std::string>;
// Most cases give no config option, so the logged line ends with the default.
const std::string kDefault = " config=configs/config.yaml";
// A missing required path prints the command's help on standard output with status 1 but no
// Incorrect Usage line. A positional argument before -p also ends option parsing, which leaves the
// path unset.
const std::string kRequired = "Required flag \"path\" not set";
const std::string kComplete(kCompletionSwitch);
// Completion offers every command, even after a partial name such as sig, and zsh mode adds each
// usage after a colon.
const std::string kAllCommands = "signOne\nso\nsignDir\nsd\nsignList\nsl\nlist\nl\nhelp\nh\n";

// Help beats the version switch and running a command. An unknown command or help topic goes to
// standard error with status 3 and no fatal error. Argument errors print Incorrect Usage and the
// matching help with status 1, using a colon for command errors and a period for application
// errors. Two forms at the application level print the message and the app help with a single line
// break. Completion still reports two forms. When the completion switch is not the last argument,
// it is an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Table, RunCases,
    ::testing::Values(
        // Help and version.
        RunCase{"no_args_app_help", {}, "{app}"},
        RunCase{"help_switch_before_command", {"-h", "signOne", "-p", "x"}, "{app}"},
        RunCase{"help_switch_false_runs", {"--help=false", "signOne", "-p", "x"}, "", 0, "", {"path=x regex=" + kDefault}},
        RunCase{"version_before_command", {"-v", "signOne", "-p", "x"}, "Quillmark version 1.0\n"},
        RunCase{"help_wins_over_version", {"-v", "-h"}, "{app}"},
        RunCase{"help_switch_after_command", {"signOne", "-h"}, "{signOne}"},
        RunCase{"help_switch_under_alias_command", {"so", "-p", "x", "--help"}, "{signOne}"},
        RunCase{"help_command", {"help"}, "{app}"},
        RunCase{"help_command_alias_topic", {"help", "sd"}, "{signDir}"},
        RunCase{"h_command_name_topic", {"h", "signDir", "ignored"}, "{signDir}"},
        RunCase{"help_of_help", {"help", "h"}, "{help}"},
        RunCase{"help_command_help_switch", {"help", "-h"}, "{help}"},
        RunCase{"help_unknown_topic", {"help", "SignDir"}, "", 3, "", {}, "No help topic for 'SignDir'\n"},
        // Unknown commands.
        RunCase{"wrong_case_command", {"SignOne", "-p", "x"}, "", 3, "", {}, "No help topic for 'SignOne'\n"},
        RunCase{"lone_hyphen_command", {"-"}, "", 3, "", {}, "No help topic for '-'\n"},
        // Running a command.
        RunCase{"runs_with_alias_option", {"signDir", "-p", "d", "-r", "x$"}, "", 0, "", {"path=d regex=x$" + kDefault}},
        RunCase{"double_hyphen_before_command", {"--", "so", "--path=f"}, "", 0, "", {"path=f regex=" + kDefault}},
        RunCase{"empty_path_counts_as_given", {"signOne", "-p="}, "", 0, "", {"path= regex=" + kDefault}},
        RunCase{"trailing_positional_ignored", {"signOne", "-p", "f", "extra", "-x"}, "", 0, "", {"path=f regex=" + kDefault}},
        RunCase{"app_config_reaches_command", {"-c", "my.yaml", "signOne", "-p", "f"}, "", 0, "", {"path=f regex= config=my.yaml"}},
        RunCase{"command_config_wins", {"-c", "my.yaml", "signOne", "-c", "cmd.yaml", "-p", "f"}, "", 0, "",
                {"path=f regex= config=cmd.yaml"}},
        RunCase{"action_error", {"signOne", "-p", "fail"}, "", 1, "失败了", {"path=fail regex=" + kDefault}},
        RunCase{"action_exit_status", {"signOne", "-p", "partly"}, "", 4, "", {"path=partly regex=" + kDefault}},
        // Argument errors.
        RunCase{"required_missing", {"signOne"}, "{signOne}", 1, kRequired},
        RunCase{"positional_before_options", {"signOne", "file", "-p", "x"}, "{signOne}", 1, kRequired},
        RunCase{"two_forms_in_command", {"signOne", "-p", "a", "--path", "b"},
                "Incorrect Usage: Cannot use two forms of the same flag: p path\n\n{signOne}", 1,
                "Cannot use two forms of the same flag: p path"},
        RunCase{"unknown_command_option", {"signList", "-p", "x"},
                "Incorrect Usage: flag provided but not defined: -p\n\n{signList}", 1,
                "flag provided but not defined: -p"},
        RunCase{"command_option_without_value", {"signOne", "--path"},
                "Incorrect Usage: flag needs an argument: -path\n\n{signOne}", 1, "flag needs an argument: -path"},
        RunCase{"unreadable_help_value", {"signOne", "-h=maybe"},
                "Incorrect Usage: invalid boolean value \"maybe\" for -h: parse error\n\n{signOne}", 1,
                "invalid boolean value \"maybe\" for -h: parse error"},
        RunCase{"unknown_app_option", {"-x", "signOne"}, "Incorrect Usage. flag provided but not defined: -x\n\n{app}", 1,
                "flag provided but not defined: -x"},
        RunCase{"app_option_without_value", {"-c"}, "Incorrect Usage. flag needs an argument: -c\n\n{app}", 1,
                "flag needs an argument: -c"},
        RunCase{"bad_app_syntax", {"---c", "x"}, "Incorrect Usage. bad flag syntax: ---c\n\n{app}", 1,
                "bad flag syntax: ---c"},
        RunCase{"two_forms_in_app", {"-c", "a", "-config", "b", "signOne", "-p", "x"},
                "Cannot use two forms of the same flag: c config\n{app}", 1, "Cannot use two forms of the same flag: c config"},
        // Completion.
        RunCase{"complete_commands", {kComplete}, kAllCommands},
        RunCase{"complete_after_partial_name", {"sig", kComplete}, kAllCommands},
        RunCase{"complete_commands_zsh", {"lis", kComplete},
                "signOne:签名单个文件\nso:签名单个文件\nsignDir:签名文件夹指定文件\nsd:签名文件夹指定文件\n"
                "signList:签名文件列表\nsl:签名文件列表\nlist:列出所有文件名\nl:列出所有文件名\n"
                "help:Shows a list of commands or help for one command\nh:Shows a list of commands or help for one command\n",
                0, "", {}, "", true},
        RunCase{"complete_app_options", {"-", kComplete}, "--config\n-c\n--help\n-h\n--version\n-v\n"},
        RunCase{"complete_app_option_without_value", {"-c", kComplete}, "--config\n"},
        RunCase{"complete_after_unknown_app_option", {"-x", kComplete}, ""},
        RunCase{"complete_command_option", {"signOne", "-p", kComplete}, "--path\n"},
        RunCase{"complete_ignores_command_parse_errors", {"signOne", "-q", "--pa", kComplete}, "--path\n"},
        RunCase{"complete_after_command_name", {"signOne", kComplete}, ""},
        RunCase{"complete_after_value", {"signOne", "-p", "x", kComplete}, ""},
        RunCase{"complete_two_forms_still_reported", {"-c", "a", "--config", "b", kComplete},
                "Cannot use two forms of the same flag: c config\n{app}", 1, "Cannot use two forms of the same flag: c config"},
        RunCase{"completion_switch_not_last_is_unknown", {kComplete, "x"},
                "Incorrect Usage. flag provided but not defined: -generate-bash-completion\n\n{app}", 1,
                "flag provided but not defined: -generate-bash-completion"}),
    [](const auto& info) { return std::string(info.param.name); });

// A Stop thrown by an action is not turned into an Outcome; it propagates out of Run as a Stop.
TEST(Run, StopFromActionPassesThrough) {
  std::ostringstream out, err;
  EXPECT_THROW(cli::Run(testing::SampleApp(Record), {"signOne", "-p", "stop"}, Io{out, err}), Stop);
}

}  // namespace
}  // namespace qm::cli
