#pragma once
// Scalar values of the configuration file and their lenient conversion to
// the record's field types. The rules follow YAML 1.1 for what a plain
// scalar means and are deliberately forgiving about how a value is written,
// because operators edit the file by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::config {

// One resolved scalar: what the text in the file stands for.
struct Scalar {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kText };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;  // only integers above the int64 range
  double number = 0;
  std::string text;  // the text as written, for every kind
};

// Resolves a scalar as YAML 1.1 does. A quoted scalar (`plain` false) is
// always a text; a plain one may be a boolean (y, yes, on, true... in the
// usual capitalisations), null (~, null, empty), an integer (decimal, 0x,
// 0o, 0b, leading-0 octal, with `_` separators) or a float (.inf, .nan too).
Scalar Resolve(std::string_view text, bool plain);

// Reads an integer written with an optional sign and an optional base prefix
// (0x, 0o, 0b, or a leading 0 for octal). Nullopt when `text` is not such an
// integer or does not fit a signed 64-bit integer.
std::optional<std::int64_t> ParseIntegerText(std::string_view text);

// The shortest decimal text without exponent that reads back as `value`;
// infinities as "+Inf"/"-Inf", not-a-number as "NaN".
std::string FormatFloat(double value);

// Every scalar has a text form: booleans as "1"/"0", numbers in decimal,
// null as "".
std::string ToText(const Scalar& value);

// Converters for the field `field` (named in the error text). A null scalar
// gives the empty value of the type.
Expected<std::int64_t> ToInteger(const Scalar& value, const std::string& field);
Expected<bool> ToBoolean(const Scalar& value, const std::string& field);

}  // namespace qm::config
