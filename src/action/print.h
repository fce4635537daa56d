#pragma once
// Command messages on standard output, flushed at once so that they keep
// their place among log lines and progress-bar drawings.

#include <string_view>

namespace qm::action {

void Print(std::string_view text);

}  // namespace qm::action
