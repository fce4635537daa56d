// Interim wrappers: the configuration is loaded as every command does; the
// signing actions themselves are not wired in yet.
#include "sign/sign.h"

#include "config/config.h"

namespace qm::sign {
namespace {
Status NotYet(const cli::Context& ctx, const char* name) {
  config::Load(ctx.String("config"));
  return Error{std::string(name) + " is not available yet"};
}
}  // namespace

Status RunSignOne(const cli::Context& ctx) { return NotYet(ctx, "signOne"); }
Status RunSignDir(const cli::Context& ctx) { return NotYet(ctx, "signDir"); }
Status RunSignList(const cli::Context& ctx) { return NotYet(ctx, "signList"); }

}  // namespace qm::sign
