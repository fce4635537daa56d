#pragma once
// FNV-1a in its 32- and 64-bit forms: short, stable fingerprints of bytes
// that files keep (the audit spool's line check, the skip index's signature
// mark). Their values are part of those files' formats.

#include <cstdint>
#include <string_view>

namespace qm {

namespace internal {

template <class Hash, Hash kOffset, Hash kPrime>
Hash Fnv1a(std::string_view bytes) {
  Hash hash = kOffset;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kPrime;
  }
  return hash;
}

}  // namespace internal

inline std::uint32_t Fnv1a32(std::string_view bytes) {
  return internal::Fnv1a<std::uint32_t, 2166136261u, 16777619u>(bytes);
}

inline std::uint64_t Fnv1a64(std::string_view bytes) {
  return internal::Fnv1a<std::uint64_t, 0xcbf29ce484222325ull, 0x100000001b3ull>(bytes);
}

}  // namespace qm
