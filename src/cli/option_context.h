#pragma once
// The concrete command context: the options of one command as parsed,
// falling back to the application options given before the command name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/context.h"
#include "cli/model.h"
#include "cli/option_parser.h"

namespace qm::cli {

class OptionContext final : public Context {
 public:
  // `options` and `parsed` must outlive the context; so must `parent`, the
  // application-level context, when one is given.
  OptionContext(const std::vector<Option>& options, const ParsedOptions& parsed,
                const OptionContext* parent = nullptr);

  // The value given for the option `name` (under any of its names) on this
  // level; else the value given on the parent level; else this level's
  // default, or the parent's when this level has no such option; else "".
  // So `quillmark -c my.yaml signOne` reads "my.yaml" for "config", while
  // a `config` given after the command name wins.
  std::string String(std::string_view name) const override;

 private:
  // The value given for `name` on this level or, failing that, above it.
  std::optional<std::string> Given(std::string_view name) const;

  const std::vector<Option>& options_;
  const ParsedOptions& parsed_;
  const OptionContext* parent_;
};

}  // namespace qm::cli
