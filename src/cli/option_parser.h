#pragma once
// Option syntax: "-p x", "--path x", "-path=x"; parsing stops at the first
// argument without a leading hyphen (a lone "-" counts as one) and after
// "--"; a later value wins; one-letter names are never joined.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/model.h"

namespace qm::cli {

struct ParsedOptions {
  // Values of the options given, keyed by long name; switches hold "true"
  // or "false".
  std::map<std::string, std::string> values;
  std::set<std::string> names_used;     // every name an option was given under
  std::vector<std::string> positional;  // the arguments after the options
  std::optional<std::string> error;     // the first syntax error, e.g. "flag needs an argument: -p"

  // True when the switch `name` was given and reads true.
  bool SwitchOn(const std::string& name) const;
};

// Parses `args` against `options`. Stops at the first error; `positional`
// then holds the arguments that were not consumed yet.
ParsedOptions ParseOptions(const std::vector<Option>& options, std::span<const std::string> args);

// "Cannot use two forms of the same flag: p path" when one option of
// `options` was given under both its names, else nothing.
std::optional<std::string> TwoFormsError(const std::vector<Option>& options, const ParsedOptions& parsed);

// The options marked required that were not given; an empty value counts
// as given. "Required flag \"path\" not set", or nothing when none is missing.
std::optional<std::string> MissingRequiredError(const std::vector<Option>& options, const ParsedOptions& parsed);

// `text` in double quotes with backslash escapes, as the error texts show
// values ("%q").
std::string Quote(std::string_view text);

}  // namespace qm::cli
