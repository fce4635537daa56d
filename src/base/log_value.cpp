#include "base/log_value.h"

#include "base/utf8.h"

namespace qm {
namespace {

bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Characters beyond ASCII that are not printable: C1 controls, spaces other
// than the ASCII blank, format characters and private use.
bool IsNonPrintable(char32_t cp) {
  struct Range { char32_t lo, hi; };
  static constexpr Range kRanges[] = {
      {0x80, 0xA0},     {0xAD, 0xAD},     {0x600, 0x605},   {0x61C, 0x61C},   {0x6DD, 0x6DD},
      {0x70F, 0x70F},   {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB}, {0xF0000, 0x10FFFF},
  };
  // A linear scan over 17 ranges, each inclusive at both ends.
  for (const auto& r : kRanges) {
    if (cp >= r.lo && cp <= r.hi) return true;
  }
  return false;
}

}  // namespace

std::string QuoteValue(std::string_view value) {
  bool bare = true;
  for (unsigned char c : value) bare = bare && IsBareChar(c);
  // An empty value counts as bare and comes back empty, not as a pair of quotes.
  if (bare) return std::string(value);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // Unlike the JSON writer, this lets <, > and & through and escapes DEL, which is written
          // \x7f.
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8(value, i, &cp);
    // The raw byte value is written, so an invalid lead byte 0xFF becomes \xff, and the byte after
    // it is examined on its own.
    if (n == 0) {  // a byte that is not UTF-8
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      ++i;
    } else if (IsNonPrintable(cp)) {
      const int digits = cp > 0xFFFF ? 8 : 4;
      out += cp > 0xFFFF ? "\\U" : "\\u";
      for (int d = digits - 1; d >= 0; --d) out.push_back(kHex[(cp >> (4 * d)) & 0xF]);
      i += n;
    } else {
      out.append(value.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace qm
