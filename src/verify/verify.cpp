// Interim wrappers: the configuration is loaded as every command does; the
// verification actions themselves are not wired in yet.
#include "verify/verify.h"

#include "config/config.h"

namespace qm::verify {
namespace {
Status NotYet(const cli::Context& ctx, const char* name) {
  config::Load(ctx.String("config"));
  return Error{std::string(name) + " is not available yet"};
}
}  // namespace

Status RunVerifyOne(const cli::Context& ctx) { return NotYet(ctx, "verifyOne"); }
Status RunVerifyDir(const cli::Context& ctx) { return NotYet(ctx, "verifyDir"); }
Status RunVerifyList(const cli::Context& ctx) { return NotYet(ctx, "verifyList"); }
Status RunVerifySigned(const cli::Context& ctx) { return NotYet(ctx, "verifySigned"); }
Status RunList(const cli::Context& ctx) { return NotYet(ctx, "list"); }

}  // namespace qm::verify
