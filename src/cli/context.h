#pragma once
// The parsed command line of the running command, handed to its action.

#include <string>
#include <string_view>

namespace qm::cli {

class Context {
 public:
  virtual ~Context() = default;
  // The value of one of the command's options under any of its names
  // ("path" or "p"), or the option's default when it was not given.
  virtual std::string String(std::string_view name) const = 0;
};

}  // namespace qm::cli
