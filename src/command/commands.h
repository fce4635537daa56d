#pragma once
// The eight commands. Each takes the run and its typed inputs; a returned
// error ends the run with the fatal log line and exit status 1.

#include <string>

#include "base/error.h"
#include "command/run.h"
#include "service/request.h"

namespace qm::command {

// Signs one file and records its signature.
Status SignOne(Run& run, const std::string& path);
// Verifies one file against its recorded signature.
Status VerifyOne(Run& run, const std::string& path);

// Signs or verifies the files named in `list_file` ("": the configured list
// file of the operation).
Status ListCommand(Run& run, service::Operation operation, std::string list_file);

// Signs or verifies the files of `directory` that match the ";"-separated
// `expressions`; with no directory, those of every directory entry the
// configuration gives the operation, each a batch of its own.
Status DirCommand(Run& run, service::Operation operation, const std::string& directory,
                  const std::string& expressions);

// Prunes the records of files that are gone, then verifies every record left.
Status VerifySigned(Run& run);
// Lists the recorded paths.
Status ListSigned(Run& run);

}  // namespace qm::command
