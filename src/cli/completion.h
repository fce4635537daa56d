#pragma once
// Shell completion candidates, one per line.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/model.h"

namespace qm::cli {

// The names of every command (name, then alias) in order; with `with_usage`
// each line is "name:usage" instead, the form a zsh completer reads.
std::string CommandCandidates(const std::vector<Command>& commands, bool with_usage);

// The option names that complete `typed` (up to two leading hyphens taken
// off): each name that begins with it, differs from it and does not stand
// in `command_line` already, written with "--" (several letters) or "-"
// (one letter). After "--", one-letter names are not offered.
std::string OptionCandidates(const std::vector<Option>& options, std::string_view typed,
                             std::span<const std::string> command_line);

}  // namespace qm::cli
