#pragma once
// One pass over the process arguments: answer help, version and completion
// requests, report argument errors, or run exactly one command.

#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/model.h"

namespace qm::cli {

// The trailing argument that turns a run into a completion run.
inline constexpr std::string_view kCompletionSwitch = "--generate-bash-completion";

struct Io {
  std::ostream& out;  // help screens, version line, candidates, "Incorrect Usage" lines
  std::ostream& err;  // the unknown-command line
  bool completion_with_usage = false;  // candidates as "name:usage" (zsh)
};

struct Outcome {
  int exit_status = 0;  // 0 or the action's own; 1 exactly when `error` is set; 3 for an unknown command
  Status error;         // the text of the fatal line the caller writes
};

// Processes `args` (the process arguments without the program path)
// against `app`, which is taken without the parser's additions. Commands'
// actions run inside; a qm::Stop thrown by one passes through.
Outcome Run(const Application& app, const std::vector<std::string>& args, const Io& io);

}  // namespace qm::cli
