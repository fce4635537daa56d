/*
 * Splits the configured expression text and tests paths against the expressions with RE2. Each
 * expression is compiled lazily into a slot that parallels the expression list.
 */
#include "selection/matcher.h"

#include <re2/re2.h>

#include "selection/selection.h"

namespace qm::selection {

std::vector<std::string> SplitExpressions(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto semicolon = text.find(';');
    // When no semicolon is left, substr with npos takes the rest: "a;;b" gives "a", "" and "b",
    // and "a;" gives "a" and "".
    out.emplace_back(text.substr(0, semicolon));
    if (semicolon == std::string_view::npos) return out;
    text.remove_prefix(semicolon + 1);
  }
}

PathMatcher::PathMatcher(std::vector<std::string> expressions)
    : expressions_(std::move(expressions)), compiled_(expressions_.size()) {}

PathMatcher::~PathMatcher() = default;

PathMatcher::Result PathMatcher::Test(std::string_view path) {
  for (std::size_t i = 0; i < expressions_.size(); ++i) {
    // The usual case of a walk without expressions: skip the engine entirely.
    if (expressions_[i].empty()) return Result::kMatch;
    auto& re = compiled_[i];
    if (!re) {
      RE2::Options options;
      options.set_log_errors(false);  // the walk reports an invalid expression itself
      re = std::make_unique<RE2>(expressions_[i], options);
    }
    if (!re->ok()) return Result::kInvalidExpression;
    if (RE2::PartialMatch(path, *re)) return Result::kMatch;
  }
  return Result::kNoMatch;
}

}  // namespace qm::selection
