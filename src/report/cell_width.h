#pragma once
// How many terminal cells a text takes, so that the bar can blank exactly
// the line it drew before.

#include <cstddef>
#include <string_view>

namespace qm::report {

// The cells that the UTF-8 text `text` occupies on a terminal: two for East
// Asian wide and full-width characters (Chinese among them), none for
// control characters and combining marks, one for everything else (block
// elements such as "█" and the micro sign included). A byte that is no
// valid UTF-8 counts as one cell.
std::size_t CellWidth(std::string_view text);

}  // namespace qm::report
