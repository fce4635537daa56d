#pragma once
// The file digest that stands in for a file's content in every request: the
// signing service only ever sees the SM3 digest, never the bytes.

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "base/error.h"

namespace qm::digest {

// An SM3 digest (GB/T 32905-2016): eight 32-bit words, most significant byte
// first.
using Digest = std::array<unsigned char, 32>;

// The SM3 digest of everything from `file`'s current position to its end.
// The caller owns `file` and closes it; memory use does not grow with the
// file's size. A failed read gives an Error with the system's reason instead
// of a digest of the part read. Safe to call from several threads at once;
// it logs nothing.
Expected<Digest> Hash(std::FILE* file);

// Standard Base64 (RFC 4648 alphabet, padded with '='). A digest always
// gives 44 characters, the last being one '='.
std::string Base64(const unsigned char* data, std::size_t size);
std::string Base64(const Digest& digest);

}  // namespace qm::digest
