#pragma once
// Pieces each platform file provides to the shared code of this folder.

#include <string>
#include <string_view>

namespace qm::platform::internal {

// Full Unicode upper-casing of UTF-8 text (simple case mapping, one
// character to one). Bytes that are not valid UTF-8 are kept as they are.
std::string UpperCase(std::string_view utf8);

}  // namespace qm::platform::internal
