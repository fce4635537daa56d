/*
 * Builds the help and version text of the application and its commands. OptionColumns turns each
 * option into a names column and a usage column, and AlignedRows pads the first column of a table
 * to a shared width. Section and Line then add the headings and the three-blank indent. AppHelp
 * and CommandHelp join the sections with one blank line between them and no blank line after the
 * last.
 */
#include "cli/help.h"

#include <algorithm>

#include "cli/option_parser.h"

namespace qm::cli {
namespace {

constexpr std::string_view kIndent = "   ";

std::string Section(std::string_view heading, std::string_view body) {
  std::string out(heading);
  out += ":\n";
  out += body;
  return out;
}

std::string Line(std::string_view text) { return std::string(kIndent) + std::string(text) + "\n"; }

// The first back-quoted word of `usage` and the usage without those quotes.
std::pair<std::string, std::string> SplitPlaceholder(const std::string& usage) {
  const auto open = usage.find('`');
  if (open == std::string::npos) return {"", usage};
  const auto close = usage.find('`', open + 1);
  if (close == std::string::npos) return {"", usage};
  // With the usage "Read `FILE` lines", the word is "FILE" and the usage becomes "Read FILE
  // lines"; a back-quote without a partner leaves the usage unchanged.
  std::string word = usage.substr(open + 1, close - open - 1);
  return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
}

std::string Prefixed(const std::string& name, const std::string& placeholder) {
  std::string out = std::string(OptionPrefix(name)) + name;
  if (!placeholder.empty()) out += " " + placeholder;
  return out;
}

}  // namespace

std::pair<std::string, std::string> OptionColumns(const Option& option) {
  auto [placeholder, usage] = SplitPlaceholder(option.usage);
  if (option.is_switch) {
    // A switch never shows a placeholder, even when its usage quotes a word; other options without
    // a quoted word fall back to "value".
    placeholder.clear();
  } else if (placeholder.empty()) {
    placeholder = "value";
  }
  std::string names = Prefixed(option.name, placeholder);
  // The alias gets the same placeholder, so a row reads like "--path FILE, -p FILE".
  if (!option.alias.empty()) names += ", " + Prefixed(option.alias, placeholder);
  if (!option.default_value.empty()) {
    // Switch defaults are shown as given and other defaults through Quote; an empty default adds
    // nothing.
    const std::string shown = option.is_switch ? option.default_value : Quote(option.default_value);
    usage += (usage.empty() ? "" : " ") + ("(default: " + shown + ")");
  }
  return {names, usage};
}

std::string AlignedRows(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  // Width is measured with CharCount rather than in bytes.
  for (const auto& row : rows) width = std::max(width, CharCount(row.first));
  std::string out;
  for (const auto& [first, second] : rows) {
    out += kIndent;
    out += first;
    // The usage starts two blanks past the widest name. With names of 6 and 10, both usages start
    // at offset 15 (an indent of 3, plus 10, plus 2). A row without usage gets no trailing blanks.
    if (!second.empty()) out.append(width + 2 - CharCount(first), ' ');
    out += second;
    out += "\n";
  }
  return out;
}

std::string AppHelp(const Application& app) {
  std::vector<std::pair<std::string, std::string>> commands;
  for (const Command& c : app.commands) {
    // A command with an alias takes one row, "name, alias".
    commands.emplace_back(c.alias.empty() ? c.name : c.name + ", " + c.alias, c.usage);
  }
  std::vector<std::pair<std::string, std::string>> options;
  for (const Option& o : app.options) options.push_back(OptionColumns(o));
  return Section("NAME", Line(app.name + " - " + app.usage)) + "\n" +  //
         Section("USAGE", Line(app.usage_text)) + "\n" +              //
         Section("VERSION", Line(app.version)) + "\n" +               //
         Section("COMMANDS", AlignedRows(commands)) + "\n" +          //
         Section("GLOBAL OPTIONS", AlignedRows(options));
}

std::string CommandHelp(const Application& app, const Command& command) {
  const std::string full_name = app.program + " " + command.name;
  std::vector<std::pair<std::string, std::string>> options;
  for (const Option& o : command.options) options.push_back(OptionColumns(o));
  // "[arguments...]" is shown when the command gives no argument text of its own.
  const std::string args = command.args_usage.empty() ? "[arguments...]" : command.args_usage;
  return Section("NAME", Line(full_name + " - " + command.usage)) + "\n" +
         Section("USAGE", Line(full_name + " [command options] " + args)) + "\n" +
         Section("OPTIONS", AlignedRows(options));
}

std::string VersionLine(const Application& app) { return app.name + " version " + app.version + "\n"; }

}  // namespace qm::cli
