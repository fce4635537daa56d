#pragma once
// The help screens and the version line. Sections are a heading at column 0
// and lines indented by three blanks, separated by one empty line; the
// two-column lines of a section are aligned on its widest first column
// plus two blanks.

#include <string>
#include <utility>
#include <vector>

#include "cli/model.h"

namespace qm::cli {

// The application help: NAME, USAGE, VERSION, COMMANDS, GLOBAL OPTIONS.
// `app` is the record with the parser's additions (WithBuiltIns).
std::string AppHelp(const Application& app);

// The help of one command: NAME, USAGE, OPTIONS.
std::string CommandHelp(const Application& app, const Command& command);

// "Quillmark version 1.0\n".
std::string VersionLine(const Application& app);

// An option's two help columns: "--path value, -p value" and its usage
// with the placeholder's back quotes removed and the default appended.
std::pair<std::string, std::string> OptionColumns(const Option& option);

// Two-column lines, each indented by three blanks, the first column padded
// to the widest one (counted in characters, not bytes) plus two; a row
// without a second column gets no padding.
std::string AlignedRows(const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace qm::cli
