// The built program, run in a clean folder without a configuration file:
// every answer below is given without reading one.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qm {
namespace {

// Top-level help, expected with no arguments, with -h before a command, and after an unknown app
// option. Its name line says "Quillmark", while the command help below uses kName.
const std::string kAppHelp =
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
    "   signOne, so       FILE 跟文件名，签名单个文件(example:signOne e:\\test\\test)\n"
    "   signDir, sd       签名文件夹指定文件\n"
    "   signList, sl      签名文件列表\n"
    "   verifyOne, vo     FILE 跟文件名，验签单个文件(example:verifyOne e:\\test\\test)\n"
    "   verifyDir, vd     验签文件夹指定文件\n"
    "   verifyList, vl    验签文件列表\n"
    "   verifySigned, vs  验签已签名文件\n"
    "   list, l           列出签名数据存放文件里面的所有文件名\n"
    "   help, h           Shows a list of commands or help for one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --config FILE, -c FILE  Load configuration from FILE (default: \"configs/config.yaml\")\n"
    "   --help, -h              show help (default: false)\n"
    "   --version, -v           print the version (default: false)\n";

// The program names itself after the file it was run as: quillmark.exe under
// Wine.
const std::string kName = std::filesystem::path(test::ProgramPath()).filename().string();

// signOne's help, printed alone for "signOne -h" and in front of kRequiredPath whenever -p is
// missing. The config option closes the list, as program_name_test requires.
const std::string kSignOneHelp =
    "NAME:\n"
    "   " + kName + " signOne - FILE 跟文件名，签名单个文件(example:signOne e:\\test\\test)\n"
    "\n"
    "USAGE:\n"
    "   " + kName + " signOne [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --path value, -p value  签名单个文件\n"
    "   --config FILE, -c FILE  Load configuration from FILE (default: \"configs/config.yaml\")\n"
    "   --help, -h              show help (default: false)\n";

// verifyDir's help, reached both as "help vd" and "h verifyDir", so an alias works as topic and as
// the help command's name.
const std::string kVerifyDirHelp =
    "NAME:\n"
    "   " + kName + " verifyDir - 验签文件夹指定文件\n"
    "\n"
    "USAGE:\n"
    "   " + kName + " verifyDir [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --path value, -p value   验签文件夹\n"
    "   --regex value, -r value  匹配符\n"
    "   --config FILE, -c FILE   Load configuration from FILE (default: \"configs/config.yaml\")\n"
    "   --help, -h               show help (default: false)\n";

// Follows the signOne help when -p is not given, with status 1. The time is already "T" because
// output is compared after WithoutTimes. A positional argument before -p also ends here: "signOne
// f.txt -p f.txt" leaves -p unparsed.
const std::string kRequiredPath = "time=T level=fatal msg=\"Required flag \\\"path\\\" not set\"\n";

// Log lines carry the time of the run; compare them without it.
std::string WithoutTimes(const std::string& out) {
  // Matches only a time field opening the output or a line, e.g. time="2026-12-17T10:00:00+08:00"
  // or one ending in Z. $1 gives back the newline, so only the quoted stamp becomes T.
  static const std::regex time_field(R"re((^|\n)time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" )re");
  return std::regex_replace(out, time_field, "$1time=T ");
}

// Runs the program with `dir` as working directory, putting the program path in front of `args`.
test::RunResult RunIn(const test::TempDir& dir, std::vector<std::string> args,
                      std::map<std::string, std::optional<std::string>> env = {}) {
  args.insert(args.begin(), test::ProgramPath());
  // emplace keeps a value the caller put in `env`, so the zsh cases keep "1". Every other run gets
  // the key with no value.
  env.emplace("_CLI_ZSH_AUTOCOMPLETE_HACK", std::nullopt);
  test::RunOptions options;
  options.cwd = dir.path();
  options.env = std::move(env);
  return test::Run(args, options);
}

// One expected run: exact stdout after masking, exact stderr, exit status, and whether zsh
// completion is asked for. The defaults let a case name only what differs from empty output and
// status 0.
struct AnswerCase {
  const char* name = "";
  std::vector<std::string> args = {};
  std::string out = {};
  std::string err = {};
  int status = 0;
  bool zsh = false;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// Each case gets a fresh TempDir with no configs/config.yaml, so statuses 0, 1 and 3 here come
// from argument handling alone. stderr is compared unmasked.
TEST_P(Answers, WrittenWithoutReadingTheConfiguration) {
  const AnswerCase& c = GetParam();
  test::TempDir dir;
  const test::RunResult r =
      RunIn(dir, c.args, c.zsh ? std::map<std::string, std::optional<std::string>>{{"_CLI_ZSH_AUTOCOMPLETE_HACK", "1"}}
                               : std::map<std::string, std::optional<std::string>>{});
  EXPECT_EQ(WithoutTimes(r.out), c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

// As the last argument it prints completion candidates instead of running anything. These are
// commands and aliases at the top, app options after "--", a command's options after its flags,
// and nothing after a bare command name.
const std::string kComplete = "--generate-bash-completion";

// Unknown or wrongly cased command names go to stderr with status 3. -v before a command prints
// the version and never runs it; "ver" before the flag in the zsh case still lists every command.
// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{.name = "no_args", .out = kAppHelp},
        AnswerCase{.name = "sign_one_without_path", .args = {"signOne"}, .out = kSignOneHelp + kRequiredPath, .status = 1},
        AnswerCase{.name = "positional_before_options", .args = {"signOne", "f.txt", "-p", "f.txt"},
                   .out = kSignOneHelp + kRequiredPath, .status = 1},
        AnswerCase{.name = "path_under_both_names", .args = {"signOne", "-p", "a", "--path", "b"},
                   .out = "Incorrect Usage: Cannot use two forms of the same flag: p path\n\n" + kSignOneHelp +
                          "time=T level=fatal msg=\"Cannot use two forms of the same flag: p path\"\n",
                   .status = 1},
        AnswerCase{.name = "unknown_app_option", .args = {"-x", "list"},
                   .out = "Incorrect Usage. flag provided but not defined: -x\n\n" + kAppHelp +
                          "time=T level=fatal msg=\"flag provided but not defined: -x\"\n",
                   .status = 1},
        AnswerCase{.name = "version_before_command", .args = {"-v", "signOne", "-p", "f"}, .out = "Quillmark version 1.0\n"},
        AnswerCase{.name = "help_before_command", .args = {"-h", "signOne"}, .out = kAppHelp},
        AnswerCase{.name = "help_after_command", .args = {"signOne", "-h"}, .out = kSignOneHelp},
        AnswerCase{.name = "help_command_alias_topic", .args = {"help", "vd"}, .out = kVerifyDirHelp},
        AnswerCase{.name = "h_command_name_topic", .args = {"h", "verifyDir"}, .out = kVerifyDirHelp},
        AnswerCase{.name = "wrongly_cased_command", .args = {"SignOne", "-p", "f"}, .err = "No help topic for 'SignOne'\n",
                   .status = 3},
        AnswerCase{.name = "unknown_command", .args = {"sign"}, .err = "No help topic for 'sign'\n", .status = 3},
        AnswerCase{.name = "help_of_unknown_command", .args = {"help", "SignOne"},
                   .err = "No help topic for 'SignOne'\n", .status = 3},
        AnswerCase{.name = "complete_commands", .args = {kComplete},
                   .out = "signOne\nso\nsignDir\nsd\nsignList\nsl\nverifyOne\nvo\nverifyDir\nvd\nverifyList\nvl\n"
                          "verifySigned\nvs\nlist\nl\nhelp\nh\n"},
        AnswerCase{.name = "complete_commands_zsh", .args = {"ver", kComplete},
                   .out = "signOne:FILE 跟文件名，签名单个文件(example:signOne e:\\test\\test)\n"
                          "so:FILE 跟文件名，签名单个文件(example:signOne e:\\test\\test)\n"
                          "signDir:签名文件夹指定文件\nsd:签名文件夹指定文件\n"
                          "signList:签名文件列表\nsl:签名文件列表\n"
                          "verifyOne:FILE 跟文件名，验签单个文件(example:verifyOne e:\\test\\test)\n"
                          "vo:FILE 跟文件名，验签单个文件(example:verifyOne e:\\test\\test)\n"
                          "verifyDir:验签文件夹指定文件\nvd:验签文件夹指定文件\n"
                          "verifyList:验签文件列表\nvl:验签文件列表\n"
                          "verifySigned:验签已签名文件\nvs:验签已签名文件\n"
                          "list:列出签名数据存放文件里面的所有文件名\nl:列出签名数据存放文件里面的所有文件名\n"
                          "help:Shows a list of commands or help for one command\n"
                          "h:Shows a list of commands or help for one command\n",
                   .zsh = true},
        AnswerCase{.name = "complete_app_options", .args = {"--", kComplete}, .out = "--config\n--help\n--version\n"},
        AnswerCase{.name = "complete_command_option", .args = {"signOne", "-p", kComplete}, .out = "--path\n"},
        AnswerCase{.name = "complete_after_command_name", .args = {"verifyDir", kComplete}, .out = ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs that pass argument checks and so reach the configuration load. `config` is the relative
// path the panic message must name; it keeps the default when no -c is given.
struct LoadCase {
  const char* name = "";
  std::vector<std::string> args = {};
  std::string config = "configs/config.yaml";  // the path Load is given
};

class MissingConfiguration : public ::testing::TestWithParam<LoadCase> {};

// A missing file gives status 2, empty stdout, and one stderr line: the prefix, a cause, then the
// only newline.
TEST_P(MissingConfiguration, StopsTheRunWithStatus2) {
  const LoadCase& c = GetParam();
  test::TempDir dir;
  const test::RunResult r = RunIn(dir, c.args);
  // canonical resolves any symbolic links in the temporary folder's path, so the absolute path
  // matches the one the program reports.
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  const std::string prefix = "panic: could not load config form the path: " + c.config + ", the error is :open " +
                             test::ForProgram(folder + "/" + c.config) + ": ";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  // More than prefix plus one byte means at least one byte of cause besides the trailing newline.
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "the cause is missing";
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// "list ignored" shows extra positional arguments are ignored, and "-p=" shows an empty path still
// counts as given. A command's --config overrides the app's, and the app's -c reaches Load when
// the command gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingConfiguration,
    ::testing::Values(LoadCase{.name = "signOne", .args = {"signOne", "-p", "f.txt"}},
                      LoadCase{.name = "signDir", .args = {"sd"}},
                      LoadCase{.name = "signList", .args = {"signList"}},
                      LoadCase{.name = "verifyOne", .args = {"vo", "--path=f.txt"}},
                      LoadCase{.name = "verifyDir", .args = {"verifyDir", "-r", "x"}},
                      LoadCase{.name = "verifyList", .args = {"vl"}},
                      LoadCase{.name = "verifySigned", .args = {"verifySigned"}},
                      LoadCase{.name = "list", .args = {"list", "ignored"}},
                      LoadCase{.name = "empty_path_counts_as_given", .args = {"signOne", "-p="}},
                      LoadCase{.name = "command_config", .args = {"list", "-c", "mine.yaml"}, .config = "mine.yaml"},
                      LoadCase{.name = "app_config_reaches_load", .args = {"-c", "app.yaml", "vs"}, .config = "app.yaml"},
                      LoadCase{.name = "command_config_wins", .args = {"--config=app.yaml", "l", "--config", "cmd.yaml"},
                               .config = "cmd.yaml"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
