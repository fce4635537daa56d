#pragma once
// UTF-8 decoding shared by the text writers (JSON strings, log values,
// console cell widths).

#include <cstddef>
#include <string_view>

namespace qm {

// Decodes the UTF-8 sequence at text[i]: returns its length (1 to 4) and
// stores the character in *cp, or returns 0 when the byte there does not
// begin a valid sequence (truncated and overlong forms, surrogates and
// values beyond U+10FFFF are invalid). `i` must be below text.size().
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t* cp);

}  // namespace qm
