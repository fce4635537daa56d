#include <openssl/evp.h>

#include <algorithm>

#include "digest/hash.h"

namespace qm::digest {

std::string Base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock takes an int length; feeding whole groups of three bytes
  // keeps the output identical to a single call for any size.
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  std::string out(4 * ((size + 2) / 3) + 1, '\0');  // +1: EVP_EncodeBlock writes a NUL
  std::size_t written = 0;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(kChunk, size - done);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written,
                                                        data + done, static_cast<int>(n)));
    done += n;
  }
  out.resize(written);
  return out;
}

std::string Base64(const Digest& digest) { return Base64(digest.data(), digest.size()); }

}  // namespace qm::digest
