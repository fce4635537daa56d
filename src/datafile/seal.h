#pragma once
// The seal of the data file: the SM3 digest of its content, signed by the
// signing service, kept beside it in "<data file>.seal" so that a record
// removed or changed by hand can be told from a record the program wrote.
//
// A rewrite seals its new content before putting it in place: the seal is
// written first as "<data file>.seal.pending", the data file is replaced,
// and then the pending seal replaces the seal. A crash between the two
// renames leaves a data file that matches the pending seal, which a check
// recognises as an interrupted write rather than as tampering.

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/platform.h"

namespace qm::datafile {

// Told of every rewrite of the data file, while the rewrite holds the data
// file's lock.
class Sealer {
 public:
  virtual ~Sealer() = default;
  // The new content is complete, on stable storage, in `temp_path`, and not
  // yet in place. Whatever happens here, the rewrite goes on: records are
  // never lost for a seal.
  virtual void BeforeReplace(const std::string& temp_path) = 0;
  // The new content has replaced the data file.
  virtual void AfterReplace() = 0;
};

// One seal: the Base64 SM3 digest of the data file's content, the service's
// signature of that digest, and the local time the seal was made.
struct Seal {
  std::string digest;
  std::string signature;
  std::string time;
};

// "<data file>.seal" and "<data file>.seal.pending", beside the file that
// `data_path` resolves to (as its lock is).
std::string SealPath(const std::string& data_path);
std::string PendingSealPath(const std::string& data_path);

// The seal in the file at `path`: nullopt when the file does not exist, an
// error when it cannot be read or is no seal.
Expected<std::optional<Seal>> ReadSeal(const std::string& path);

// Writes `seal` to `path` whole or not at all (temporary file, sync, rename).
Status WriteSeal(const std::string& path, const Seal& seal);

// Puts the pending seal of the data file at `data_path` in place of its seal.
Status PromotePendingSeal(const std::string& data_path);

// The lock that every rewrite of the data file at `data_path` holds; a check
// takes it so that it never sees a rewrite half done.
Expected<platform::FileLock> LockDataFile(const std::string& data_path);

}  // namespace qm::datafile
