#pragma once
// A batch with `concurrency` above 1: up to that many round trips in flight
// (service/parallel_client.h), the files prepared ahead by a small pool
// (service/digest_pool.h). Every file still ends in Batch::Complete, so its
// audit message, its record and the bar are those of the sequential batch;
// only the order in which files complete differs, and the records are put
// back in selection order before they are merged.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "command/file_step.h"
#include "command/run.h"

namespace qm::command {

struct BatchFile {
  std::size_t order;      // its place in the selection
  std::string path;
  std::string signature;  // verifying: the recorded signature
};

// Runs `files` through `batch`, each record made at the time its file's
// turn began (before its digest). Stops starting files once an interrupt is
// requested; the replies to the requests already out are awaited and
// completed as usual, unless a second interrupt ends them at once, failing
// them as a cut-short request does in a sequential batch. Files never sent
// get no outcome. Errors when the bar cannot be drawn, after aborting what is
// in flight; the records made until then stay in `batch`.
// `skip`, when given, passes over a digested file it returns true for
// (Batch::Skip) instead of sending it; it is asked on the threads that
// digest (see DigestPool), so it must be safe on several at once.
Status RunParallel(Run& run, Batch& batch, service::Operation operation, std::vector<BatchFile> files,
                   const std::function<bool(const service::PreparedFile&)>& skip = {});

// Whether `run` asks for more than one round trip at a time, or for resends
// of throttled requests.
bool WantsParallel(const Run& run);

}  // namespace qm::command
