#pragma once
// Lexical path cleaning, as used for the paths a directory walk reports.

#include <string>
#include <string_view>

namespace qm::selection {

// The shortest path naming the same thing as `path` by lexical rules only:
// runs of separators become one, "." elements go, ".." removes the element
// before it (and is dropped right after the root), a trailing separator goes
// except on the root, and an empty result becomes ".". With '\\' as
// `separator`, '/' counts as a separator too, every separator is written as
// '\\' and a leading volume is kept in front as it is: a drive ("c:"), a
// share ("\\server\share", always rooted) or a long form ("\\?\c:",
// "\\?\UNC\server\share").
std::string CleanPath(std::string_view path, char separator);

}  // namespace qm::selection
