#pragma once
// The action objects of the signing commands. Each holds nothing but its
// SignAction, through which it reaches the run's audit writer.

#include <string>
#include <vector>

#include "action/action.h"
#include "base/error.h"
#include "cli/context.h"
#include "config/config.h"

namespace qm::sign {

// NOLINTBEGIN(readability-identifier-naming): the command objects keep their established names.
struct signOneAction {
  action::SignAction SignAction;
  Status action(const config::SignVerifyConfig& cfg, const cli::Context& ctx);
};

struct signListAction {
  action::SignAction SignAction;
  Status action(const config::SignVerifyConfig& cfg, const cli::Context& ctx);
};

struct signDirAction {
  action::SignAction SignAction;
  Status action(const config::SignVerifyConfig& cfg, const cli::Context& ctx);
};
// NOLINTEND(readability-identifier-naming)

// Signs the files of one directory that match the ";"-separated expressions.
Status signDir(const std::string& directory, const std::string& expressions, action::SignAction& sa,
               const config::SignVerifyConfig& cfg);

// Signs `paths` one after another, merges the records of the successful
// files into the data file in one write, and prints the bar, the elapsed
// time and the batch report. Ctrl-C or a termination request ends the
// batch after the current file: the records made so far are merged, then
// the run stops.
Status SignBatch(action::SignAction& sa, const config::SignVerifyConfig& cfg, const std::vector<std::string>& paths);

// The error for a path that a signature record cannot hold (a TAB, CR or
// LF would break the record line), or nothing.
Status CheckRecordablePath(const std::string& path);

// One signature record line, without its line feed.
std::string SignatureRecord(const std::string& timestamp, const std::string& path, const std::string& signature);

}  // namespace qm::sign
