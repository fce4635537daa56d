#pragma once
// `sealDataFile`: every rewrite of the data file is sealed through the
// signing service, and the commands that read the data file check the seal
// first. See datafile/seal.h for the files and the order of their writes.

#include <optional>
#include <string>

#include "command/run.h"
#include "datafile/seal.h"

namespace qm::command {

// Seals the rewrites of one run's data file: the temporary file's digest is
// signed and written as the pending seal before the rename, and the pending
// seal put in place after it. A seal that cannot be made (the service down,
// a full disk) is logged ("数据文件封签失败：" + the reason) and counts as a
// failure of the run; the rewrite goes on and the old seal stays, so the
// next check reports the mismatch until a later rewrite seals again.
class DataFileSeal : public datafile::Sealer {
 public:
  explicit DataFileSeal(Run& run) : run_(run) {}

  // This sealer when `sealDataFile` is set, null otherwise: what the data
  // file's writers take.
  datafile::Sealer* get() { return run_.config().SealDataFile ? this : nullptr; }

  void BeforeReplace(const std::string& temp_path) override;
  void AfterReplace() override;

 private:
  Run& run_;
  bool pending_ = false;
};

// With `sealDataFile` set, checks the data file against its seal: the
// digest of its content, then the seal's signature with the service. A data
// file that matches the pending seal is a rewrite cut off between its two
// renames: accepted when the service confirms that seal, which then replaces
// the seal, with a log line. Returns the reason the check failed, or nullopt
// when it held, the key is off or there is no data file to check (the
// command reports that itself).
std::optional<std::string> CheckSeal(Run& run);

// The audit message of a failed check: File = the data file, "验签失败" and
// the reason.
void AuditSealFailure(Run& run, const std::string& reason);

}  // namespace qm::command
