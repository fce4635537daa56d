#pragma once
// The eight commands. Each takes the run and its typed inputs; a returned
// error ends the run with the fatal log line and exit status 1.

#include <string>

#include "base/error.h"
#include "command/run.h"

namespace qm::command {

// Signs one file and records its signature.
Status SignOne(Run& run, const std::string& path);
// Signs the files named in `list_file` ("": the configured list file).
Status SignList(Run& run, const std::string& list_file);
// Signs the files of `directory` that match the ";"-separated `expressions`;
// with no directory, those of every configured directory entry.
Status SignDir(Run& run, const std::string& directory, const std::string& expressions);

// The same three for verification against the recorded signatures.
Status VerifyOne(Run& run, const std::string& path);
Status VerifyList(Run& run, const std::string& list_file);
Status VerifyDir(Run& run, const std::string& directory, const std::string& expressions);

// Prunes the records of files that are gone, then verifies every record left.
Status VerifySigned(Run& run);
// Lists the recorded paths.
Status ListSigned(Run& run);

}  // namespace qm::command
