#pragma once
// The application record that the command-line parser works from: the
// application's own options, its commands and their options.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/context.h"

namespace qm::cli {

// One option. Every option takes a text value unless it is a switch.
struct Option {
  std::string name;           // the long name, "path"
  std::string alias;          // the short name, "p"; empty when it has none
  std::string usage;          // may hold one back-quoted placeholder word: "Load configuration from `FILE`"
  std::string default_value;  // a switch's default is "false"
  bool required = false;
  bool is_switch = false;

  // True when `n` is the option's name or alias.
  bool HasName(std::string_view n) const { return n == name || (!alias.empty() && n == alias); }
};

// A command's action: an error (exit status 1 with its fatal line), or the
// exit status of a command that ran to its end.
using Action = std::function<Expected<int>(const Context&)>;

struct Command {
  std::string name;
  std::string alias;
  std::string usage;
  std::string args_usage;  // shown after "[command options]"; empty reads "[arguments...]"
  std::vector<Option> options;
  // Runs the command. The parser's own `help` command has none.
  Action action;

  bool HasName(std::string_view n) const { return n == name || (!alias.empty() && n == alias); }
};

struct Application {
  std::string name;
  std::string usage;
  std::string usage_text;  // the USAGE line of the application help
  std::string version;
  std::string program;     // the program as invoked, last path element: names it in command help
  std::vector<Option> options;
  std::vector<Command> commands;
};

// `app` with what the parser adds: the switches help/h and version/v on the
// application, help/h on every command, and the command help/h last.
Application WithBuiltIns(Application app);

// The command named or aliased `name` (exact, case-sensitive), or nullptr.
const Command* FindCommand(const Application& app, std::string_view name);

// The option named or aliased `name`, or nullptr.
const Option* FindOption(const std::vector<Option>& options, std::string_view name);

// The number of characters (UTF-8 sequences) in `text`.
std::size_t CharCount(std::string_view text);

// How an option name is written on the command line: "-" before a
// one-letter name, "--" before a longer one.
std::string_view OptionPrefix(std::string_view name);

}  // namespace qm::cli
