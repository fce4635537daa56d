#include "datafile/path_filter.h"

namespace qm::datafile::internal {

PathFilter::PathFilter(std::size_t count) {
  // About 64 bits per path: one line in some sixty that is not wanted still
  // reaches the exact set, and the bits of ten thousand paths fit a cache.
  unsigned log2 = 12;
  while (log2 < 28 && (std::size_t{1} << log2) < count * 64) ++log2;
  bits_.assign((std::size_t{1} << log2) / 64, 0);
  shift_ = 64 - log2;
}

}  // namespace qm::datafile::internal
