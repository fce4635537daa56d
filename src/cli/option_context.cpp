/*
 * Resolves one command level's option values by searching the given values on every level before
 * any default, so a parent's given value outranks this level's default.
 */
#include "cli/option_context.h"

namespace qm::cli {

OptionContext::OptionContext(const std::vector<Option>& options, const ParsedOptions& parsed,
                             const OptionContext* parent)
    : options_(options), parsed_(parsed), parent_(parent) {}

std::optional<std::string> OptionContext::Given(std::string_view name) const {
  if (const Option* o = FindOption(options_, name)) {
    if (const auto it = parsed_.values.find(o->name); it != parsed_.values.end()) return it->second;
  }
  // An option this level does not define, or did not get, is still looked up above under the same
  // name.
  return parent_ ? parent_->Given(name) : std::nullopt;
}

std::string OptionContext::String(std::string_view name) const {
  if (std::optional<std::string> value = Given(name)) return *value;
  if (const Option* o = FindOption(options_, name)) return o->default_value;
  return parent_ ? parent_->String(name) : std::string();
}

}  // namespace qm::cli
