#pragma once
// Choosing paths by a list of regular expressions.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace qm::selection {

// Tries expressions in list order against paths. Each expression is
// compiled the first time a path reaches it, and only then found invalid,
// so an invalid expression behind one that matches everything never
// matters; a compiled expression is kept for the following paths.
class PathMatcher {
 public:
  enum class Result { kNoMatch, kMatch, kInvalidExpression };

  explicit PathMatcher(std::vector<std::string> expressions);
  ~PathMatcher();
  PathMatcher(const PathMatcher&) = delete;
  PathMatcher& operator=(const PathMatcher&) = delete;

  // kMatch at the first expression found anywhere in `path` (case-sensitive
  // unless the expression says otherwise; an empty one matches every path),
  // kInvalidExpression when an invalid expression is reached before that,
  // kNoMatch when none matches.
  Result Test(std::string_view path);

 private:
  std::vector<std::string> expressions_;
  std::vector<std::unique_ptr<re2::RE2>> compiled_;  // null until first reached
};

}  // namespace qm::selection
