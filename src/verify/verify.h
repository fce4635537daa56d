#pragma once
// The verification and data-file commands; wrappers as in sign/sign.h.

#include "base/error.h"
#include "cli/context.h"

namespace qm::verify {

Status RunVerifyOne(const cli::Context& ctx);
Status RunVerifyDir(const cli::Context& ctx);
Status RunVerifyList(const cli::Context& ctx);
Status RunVerifySigned(const cli::Context& ctx);
Status RunList(const cli::Context& ctx);

}  // namespace qm::verify
