#pragma once
// While a batch runs, Ctrl-C and termination requests only raise a flag, so
// that the replies to the requests already sent are taken in and the
// signatures already made are recorded before the run ends.

#include "platform/platform.h"

namespace qm::command {

class InterruptScope {
 public:
  InterruptScope() { platform::InstallInterruptHandler(); }
  ~InterruptScope() { platform::RestoreInterruptHandler(); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace qm::command
