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

// A batch over `paths`; `source` (list file or directory) names it in messages.
using BatchFunction = Status (*)(Run& run, const std::string& source, const std::vector<std::string>& paths);

// Reads `list_file` ("": the one of `configured`), prints
// "<list file> 文件夹内有N<unit>" and runs `batch` over its paths.
Status ListCommand(Run& run, std::string list_file, const std::optional<config::ListConfig>& configured,
                   std::string_view unit, BatchFunction batch);

// Runs `batch` over the files of `directory` that match `expressions`, or,
// with no directory, over those of each entry of `configured`: each entry is
// a batch of its own, and one entry's error never stops the others.
Status DirCommand(Run& run, const std::string& directory, const std::string& expressions,
                  const std::vector<config::DirEntry>& configured, BatchFunction batch);

}  // namespace qm::command
