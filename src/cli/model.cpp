/*
 * Builds the parser's additions onto an application record and gives the parser and help screens
 * their shared lookups by name or alias, a UTF-8 character count and the hyphen prefix rule.
 */
#include "cli/model.h"

#include <algorithm>

namespace qm::cli {
namespace {

Option Switch(std::string name, std::string alias, std::string usage) {
  Option o;
  o.name = std::move(name);
  o.alias = std::move(alias);
  o.usage = std::move(usage);
  o.default_value = "false";
  o.is_switch = true;
  return o;
}

}  // namespace

Application WithBuiltIns(Application app) {
  const Option help = Switch("help", "h", "show help");
  app.options.push_back(help);
  app.options.push_back(Switch("version", "v", "print the version"));
  Command help_command;
  help_command.name = "help";
  help_command.alias = "h";
  help_command.usage = "Shows a list of commands or help for one command";
  help_command.args_usage = "[command]";
  app.commands.push_back(std::move(help_command));
  // The loop runs after the help command is pushed, so it gets the help switch too and `help -h`
  // parses.
  for (Command& c : app.commands) c.options.push_back(help);
  return app;
}

// The first match in order wins, so the appended help command loses to an earlier command named or
// aliased "h".
const Command* FindCommand(const Application& app, std::string_view name) {
  for (const Command& c : app.commands) {
    if (c.HasName(name)) return &c;
  }
  return nullptr;
}

const Option* FindOption(const std::vector<Option>& options, std::string_view name) {
  for (const Option& o : options) {
    if (o.HasName(name)) return &o;
  }
  return nullptr;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx); "é" is two bytes, counted
// once.
std::size_t CharCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view OptionPrefix(std::string_view name) { return CharCount(name) == 1 ? "-" : "--"; }

}  // namespace qm::cli
