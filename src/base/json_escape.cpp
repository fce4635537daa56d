/*
 * Writes JSON string literals byte by byte. ASCII bytes are escaped from a fixed set of rules, and
 * each byte at or above 0x80 goes through DecodeUtf8, so invalid bytes become a replacement
 * character and valid sequences are copied whole. ToValidUtf8 does the same validation without any
 * escaping, and JsonObject calls AppendJsonString for keys and values alike.
 */
#include "base/json_escape.h"

#include "base/utf8.h"

namespace qm {
namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when the byte there
// does not begin one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  char32_t ignored = 0;
  return DecodeUtf8(s, i, &ignored);
}

}  // namespace

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      // One invalid byte yields one U+FFFD, and the scan resumes at the next byte. A file ending
      // in E2 80 therefore gives two replacements, one for each byte.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // ASCII never reaches this point, so n is 0 or 2 to 4.
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out.push_back('"');
}

std::string JsonObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    // Keys are neither sorted nor checked for duplicates; an empty list gives "{}".
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, key);
    out.push_back(':');
    AppendJsonString(out, value);
  }
  out.push_back('}');
  return out;
}

}  // namespace qm
