/*
 * Produces newline-separated shell completion candidates for commands and options, writing each
 * option name with the hyphen prefix that OptionPrefix gives it.
 */
#include "cli/completion.h"

#include <algorithm>

namespace qm::cli {

std::string CommandCandidates(const std::vector<Command>& commands, bool with_usage) {
  std::string out;
  for (const Command& c : commands) {
    for (const std::string* name : {&c.name, &c.alias}) {
      if (name->empty()) continue;
      out += *name;
      if (with_usage) out += ":" + c.usage;
      out += "\n";
    }
  }
  return out;
}

std::string OptionCandidates(const std::vector<Option>& options, std::string_view typed,
                             std::span<const std::string> command_line) {
  const bool long_only = typed.starts_with("--");
  std::string_view stem = typed;
  // At most two hyphens are removed: "--pa" and "-pa" both give the stem "pa", while "---x" keeps
  // "-x".
  for (int i = 0; i < 2 && stem.starts_with('-'); ++i) stem.remove_prefix(1);
  std::string out;
  for (const Option& o : options) {
    for (const std::string* name : {&o.name, &o.alias}) {
      if (name->empty() || (long_only && CharCount(*name) == 1)) continue;
      // A name equal to the stem is already complete and is skipped; an empty stem matches every
      // other name.
      if (!name->starts_with(stem) || *name == stem) continue;
      const std::string written = std::string(OptionPrefix(*name)) + *name;
      // Only whole arguments are compared, so "--path=x" on the command line does not hide
      // "--path".
      if (std::find(command_line.begin(), command_line.end(), written) != command_line.end()) continue;
      out += written + "\n";
    }
  }
  return out;
}

}  // namespace qm::cli
