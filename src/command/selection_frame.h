#pragma once
// The batches the list and directory commands (command/commands.h) hand
// their files to: selection_frame.cpp chooses the files and says how many
// there are, sign.cpp and verify.cpp run the batch of their operation.

#include <string>
#include <vector>

#include "base/error.h"
#include "command/run.h"
#include "command/skip_rule.h"

namespace qm::command {

// The batches over `paths`; `source` (list file or directory) names the
// batch in its messages. A signing batch decides by `skip` which files it
// passes over (see skip_rule.h), read while its files were chosen.
Status SignBatch(Run& run, const std::string& source, const std::vector<std::string>& paths, const SkipRule& skip);
Status VerifyBatch(Run& run, const std::string& source, const std::vector<std::string>& paths);

}  // namespace qm::command
