/*
 * Resolves the text of a configuration scalar into a typed value and converts such values to the
 * record's field types. Resolve tries null, boolean, special float, integer and then float on
 * plain text, and the integer and float steps share ParseMagnitude and ParseFloat. ToInteger and
 * ToBoolean take the resolved kind where there is one, and apply their own narrower rules to text.
 * No state is kept between calls.
 */
#include "config/scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qm::config {
namespace {

// Words are matched exactly, so mixed forms such as "tRUE" stay text.
constexpr std::array<std::string_view, 11> kTrueWords = {"y",   "Y",  "yes", "Yes",  "YES", "on",
                                                          "On", "ON", "true", "True", "TRUE"};
constexpr std::array<std::string_view, 11> kFalseWords = {"n",   "N",   "no",    "No",    "NO",   "off",
                                                           "Off", "OFF", "false", "False", "FALSE"};
// An empty plain scalar matches here and resolves to null before Resolve reads its first
// character.
constexpr std::array<std::string_view, 5> kNullWords = {"", "~", "null", "Null", "NULL"};

template <std::size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

// negative and has_sign differ for "+5", which has a sign but is not negative; has_sign keeps any
// explicitly signed text out of the kUint case.
struct Magnitude {
  bool negative = false;
  bool has_sign = false;
  std::uint64_t value = 0;
};

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any character that is not a digit gets a value that no base up to 16 accepts, so the d >= base
  // test rejects it.
  return 99;
}

// Sign, base prefix and digits of an integer text; nullopt when the text is
// no integer or its magnitude exceeds 64 bits.
std::optional<Magnitude> ParseMagnitude(std::string_view s) {
  Magnitude m;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    m.negative = s[0] == '-';
    m.has_sign = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  if (s[0] == '0') {
    // OR with 0x20 lowercases an ASCII letter, so "0X1F" and "0x1F" both take base 16. A prefix
    // needs at least one character after it, so "0x" alone is read as octal and fails on 'x'.
    const char prefix = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (prefix == 'x' || prefix == 'o' || prefix == 'b') {
      base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;  // "0" alone leaves no digits and reads as zero
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    const unsigned d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return std::nullopt;
    // The check runs before multiplying, because value*base+d fits exactly when value <=
    // (kMax-d)/base. In base 10, value 1844674407370955161 with d 6 is rejected, while d 5 gives
    // kMax.
    if (m.value > (kMax - d) / base) return std::nullopt;
    m.value = m.value * base + d;
  }
  return m;
}

std::optional<std::int64_t> ToInt64(const Magnitude& m) {
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!m.negative) {
    if (m.value > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(m.value);
  }
  // A negative magnitude may reach 2^63, one more than the positive limit. That value is returned
  // directly as the minimum, because negating 2^63 as int64 would overflow.
  if (m.value > kMaxPositive + 1) return std::nullopt;
  if (m.value == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(m.value);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksLikeFloat(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, such as a second '.' or trailing letters, means the text is not a float.
  // "5." and ".5" pass, but "." does not.
  return i == s.size();
}

std::optional<double> SpecialFloat(std::string_view s) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (std::string_view w : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    if (s == w) return kInf;
  }
  for (std::string_view w : {"-.inf", "-.Inf", "-.INF"}) {
    if (s == w) return -kInf;
  }
  for (std::string_view w : {".nan", ".NaN", ".NAN"}) {
    if (s == w) return std::numeric_limits<double>::quiet_NaN();
  }
  return std::nullopt;
}

std::optional<double> ParseFloat(std::string_view s) {
  if (!LooksLikeFloat(s)) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  // from_chars in its default general format takes a leading '-' and an exponent, and the whole
  // text must be consumed.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Puts the text between double quotes for the error messages.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

Scalar Resolve(std::string_view text, bool plain) {
  Scalar s;
  s.text = std::string(text);
  s.kind = Scalar::Kind::kText;
  if (!plain) return s;
  if (OneOf(text, kNullWords)) {
    s.kind = Scalar::Kind::kNull;
    return s;
  }
  if (OneOf(text, kTrueWords) || OneOf(text, kFalseWords)) {
    s.kind = Scalar::Kind::kBool;
    s.boolean = OneOf(text, kTrueWords);
    return s;
  }
  const char first = text[0];
  // Text that cannot start a number, such as "abc", ends here as kText without reaching the
  // parsers.
  if (!IsDigit(first) && first != '+' && first != '-' && first != '.') return s;
  // Only these exact spellings count, and they are checked before '_' is removed.
  if (auto special = SpecialFloat(text)) {
    s.kind = Scalar::Kind::kFloat;
    s.number = *special;
    return s;
  }
  std::string digits;  // YAML 1.1 lets `_` group digits
  for (char c : text) {
    if (c != '_') digits += c;
  }
  // After the separators are removed, "1_000" reads as kInt 1000 and "0x_FF" as 255.
  if (auto m = ParseMagnitude(digits)) {
    if (auto v = ToInt64(*m)) {
      s.kind = Scalar::Kind::kInt;
      s.integer = *v;
      return s;
    }
    // Only an unsigned magnitude above the int64 maximum lands here: "9223372036854775808" becomes
    // kUint, while "+9223372036854775808" and "-9223372036854775809" fall through to the float
    // step.
    if (!m->has_sign) {
      s.kind = Scalar::Kind::kUint;
      s.unsigned_integer = m->value;
      return s;
    }
  }
  // This step also catches integer-looking text that the integer rules reject: "09" is not octal,
  // so it resolves to kFloat 9.0, and "18446744073709551616" overflows the magnitude and becomes a
  // float.
  if (auto f = ParseFloat(digits)) {
    s.kind = Scalar::Kind::kFloat;
    s.number = *f;
  }
  // Text that no step matched, such as "1.2.3", stays kText.
  return s;
}

std::optional<std::int64_t> ParseIntegerText(std::string_view text) {
  auto m = ParseMagnitude(text);
  if (!m) return std::nullopt;
  return ToInt64(*m);
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::array<char, 512> buf{};  // fixed notation of the smallest double needs about 330
  // chars_format::fixed without a precision gives the shortest exact text: 0.1 gives "0.1" and
  // 1e20 gives "100000000000000000000".
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";  // cannot happen with this buffer size
  return std::string(buf.data(), end);
}

std::string ToText(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::kNull: return std::string();
    case Scalar::Kind::kBool: return std::string(value.boolean ? "1" : "0");
    case Scalar::Kind::kInt: return std::to_string(value.integer);
    case Scalar::Kind::kUint: return std::to_string(value.unsigned_integer);
    case Scalar::Kind::kFloat: return FormatFloat(value.number);
    case Scalar::Kind::kText: break;
  }
  return value.text;
}

Expected<std::int64_t> ToInteger(const Scalar& value, const std::string& field) {
  const std::string prefix = "cannot parse '" + field + "' as int: ";
  switch (value.kind) {
    case Scalar::Kind::kNull: return std::int64_t{0};
    case Scalar::Kind::kBool: return std::int64_t{value.boolean ? 1 : 0};
    case Scalar::Kind::kInt: return value.integer;
    // kUint only holds values above the int64 maximum, so it never converts.
    case Scalar::Kind::kUint: return Error{prefix + value.text + " is out of range"};
    // The bounds are -2^63 inclusive and 2^63 exclusive, the doubles that fit int64. For example,
    // 2.9 gives 2 and -2.9 gives -2.
    case Scalar::Kind::kFloat:
      // The range check also refuses infinities and NaN.
      if (!(value.number >= -9223372036854775808.0 && value.number < 9223372036854775808.0)) {
        return Error{prefix + value.text + " is out of range"};
      }
      return static_cast<std::int64_t>(value.number);  // cuts toward zero
    case Scalar::Kind::kText: break;
  }
  // Text reaches this point from a quoted scalar or from plain text that resolved to nothing else.
  // A quoted "0x10" gives 16, while a quoted "1.5" or a plain "abc" is an error.
  if (value.text.empty()) return std::int64_t{0};
  if (auto v = ParseIntegerText(value.text)) return *v;
  return Error{prefix + Quoted(value.text) + " is not an integer"};
}

Expected<bool> ToBoolean(const Scalar& value, const std::string& field) {
  switch (value.kind) {
    case Scalar::Kind::kNull: return false;
    case Scalar::Kind::kBool: return value.boolean;
    case Scalar::Kind::kInt: return value.integer != 0;
    case Scalar::Kind::kUint: return true;  // only values above the int64 range land here
    // NaN compares unequal to zero and so reads as true.
    case Scalar::Kind::kFloat: return value.number != 0;
    case Scalar::Kind::kText: break;
  }
  // Text accepts a narrower set than Resolve's booleans: a quoted "yes" is an error here, although
  // a plain yes resolves to kBool true.
  const std::string& t = value.text;
  if (t.empty() || t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  return Error{"cannot parse '" + field + "' as bool: " + Quoted(t) + " is not a boolean"};
}

}  // namespace qm::config
