#pragma once
// The signing commands. Each Run function is a command's wrapper: it creates
// the empty audit writer and the command's action object, loads the
// configuration named by the context's "config" option, and runs the action.
// A returned error ends the run with the fatal log line and status 1.

#include "base/error.h"
#include "cli/context.h"

namespace qm::sign {

Status RunSignOne(const cli::Context& ctx);
Status RunSignDir(const cli::Context& ctx);
Status RunSignList(const cli::Context& ctx);

}  // namespace qm::sign
