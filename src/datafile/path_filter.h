#pragma once
// A quick, approximate membership test for a fixed set of paths.
//
// Looking up every line of a large data file in a hash set costs a hash of
// the whole path and a cache miss per line; this filter rejects nearly all
// of the lines that are not wanted from two loads and a few multiplies, so
// that only the rare candidates reach the exact set.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qm::datafile::internal {

class PathFilter {
 public:
  // A filter sized for about `count` paths.
  explicit PathFilter(std::size_t count);

  void Add(std::string_view path) {
    const std::uint64_t bit = Bit(path);
    bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }

  // False only when `path` was never added.
  bool MayContain(std::string_view path) const {
    const std::uint64_t bit = Bit(path);
    return (bits_[bit >> 6] >> (bit & 63)) & 1;
  }

 private:
  static std::uint64_t Load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }

  // Paths of one data file share their beginnings; the length and the last
  // sixteen bytes tell them apart.
  std::uint64_t Bit(std::string_view path) const {
    const std::size_t n = path.size();
    std::uint64_t a = 0, b = 0;
    if (n >= 16) {
      a = Load8(path.data() + n - 8);
      b = Load8(path.data() + n - 16);
    } else {
      char padded[16] = {};
      if (n > 0) std::memcpy(padded, path.data(), n);  // an empty view may have no data
      a = Load8(padded);
      b = Load8(padded + 8);
    }
    const std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ n;
    return (h * 0x165667B19E3779F9ull) >> shift_;
  }

  std::vector<std::uint64_t> bits_;
  unsigned shift_;  // 64 - log2(number of bits)
};

}  // namespace qm::datafile::internal
