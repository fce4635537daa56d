#pragma once
// JSON string writing for the audit messages and the request bodies.
//
// Quotation mark and backslash get a backslash; LF, CR and TAB become \n, \r
// and \t; other bytes below 0x20 and the characters <, > and & become \u00XX;
// U+2028 and U+2029 become \u2028 and \u2029; every byte that does not begin
// a valid UTF-8 sequence becomes \ufffd; everything else is copied.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qm {

// `text` with every byte that does not begin a valid UTF-8 sequence replaced
// by U+FFFD, the way lenient JSON readers take such bytes inside strings.
std::string ToValidUtf8(std::string_view text);

// Appends `text` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// A compact JSON object of string members, in the order given:
// {"k1":"v1","k2":"v2"} with no blanks and no trailing line feed.
std::string JsonObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace qm
