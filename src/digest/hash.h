#pragma once
// The file digest that stands in for a file's content in every request: the
// signing service only ever sees the SM3 digest, never the bytes.

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "base/error.h"

namespace qm::digest {

// An SM3 digest (GB/T 32905-2016): eight 32-bit words, most significant byte
// first.
using Digest = std::array<unsigned char, 32>;

// Asked before every block a digest reads; true gives the digest up. Once it
// has said true it must go on saying so.
using StopCheck = std::function<bool()>;

// The SM3 digest of everything from `file`'s current position to its end.
// The caller owns `file` and closes it; memory use does not grow with the
// file's size. A failed read gives an Error with the system's reason instead
// of a digest of the part read; so does `stop` saying true, within one block
// of it (a file of several GiB takes seconds, an interrupted run cannot wait
// that long). Safe to call from several threads at once; it logs nothing.
Expected<Digest> Hash(std::FILE* file, const StopCheck& stop = {});

// Standard Base64 (RFC 4648 alphabet, padded with '='). A digest always
// gives 44 characters, the last being one '='.
std::string Base64(const unsigned char* data, std::size_t size);
std::string Base64(const Digest& digest);

}  // namespace qm::digest
