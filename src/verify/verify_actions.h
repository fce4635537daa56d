#pragma once
// The action objects of the verification and data-file commands. Each holds
// nothing but its VerifyAction, through which it reaches the run's audit
// writer.

#include <string>

#include "action/action.h"
#include "base/error.h"
#include "cli/context.h"
#include "config/config.h"
#include "datafile/data_file.h"

namespace qm::verify {

// NOLINTBEGIN(readability-identifier-naming): the command objects keep their established names.
struct verifyOneAction {
  action::VerifyAction VerifyAction;
  Status action(const config::SignVerifyConfig& cfg, const cli::Context& ctx);
};

struct verifyListAction {
  action::VerifyAction VerifyAction;
  Status action(const config::SignVerifyConfig& cfg, const cli::Context& ctx);
};

struct verifyDirAction {
  action::VerifyAction VerifyAction;
  Status action(const config::SignVerifyConfig& cfg, const cli::Context& ctx);
};

struct verifySignedAction {
  action::VerifyAction VerifyAction;
  Status action(const config::SignVerifyConfig& cfg);
};

struct listDirAction {
  action::VerifyAction VerifyAction;
  Status action(const config::SignVerifyConfig& cfg);
};
// NOLINTEND(readability-identifier-naming)

// Verifies the files of one directory that match the ";"-separated expressions.
Status verifyDir(const std::string& directory, const std::string& expressions, action::VerifyAction& va,
                 const config::SignVerifyConfig& cfg);

// Looks `paths` up in the data file and verifies every file that has a
// record; `source` (list file or directory) names the batch in its messages.
Status VerifyBatch(action::VerifyAction& va, const config::SignVerifyConfig& cfg, const std::string& source,
                   const std::vector<std::string>& paths);

// Verifies every record of `records` with the bar, the elapsed time and the
// batch report; errors only when the bar cannot be drawn.
Status VerifyRecords(action::VerifyAction& va, const config::SignVerifyConfig& cfg,
                     const datafile::RecordTable& records);

}  // namespace qm::verify
