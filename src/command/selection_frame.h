#pragma once
// The parts of the list and directory commands that signing and verifying
// share: choosing the files, saying how many there are, and handing them to
// the operation's batch.

#include <string>
#include <vector>

#include "base/error.h"
#include "command/run.h"
#include "config/config.h"

namespace qm::command {

// The batches over `paths`; `source` (list file or directory) names the
// batch in its messages.
Status SignBatch(Run& run, const std::string& source, const std::vector<std::string>& paths);
Status VerifyBatch(Run& run, const std::string& source, const std::vector<std::string>& paths);

}  // namespace qm::command
