#pragma once
// Values in "key=value" log lines, beside the JSON string writing: the
// levelled logger quotes its message this way, and the option parser its
// error texts.

#include <string>
#include <string_view>

namespace qm {

// A value as it appears after "key=": bare when made only of ASCII letters,
// digits and - . _ / @ ^ +, otherwise quoted with backslash escapes.
std::string QuoteValue(std::string_view value);

}  // namespace qm
