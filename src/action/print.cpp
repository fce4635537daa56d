/*
 * Writes raw bytes to standard output, flushing right after each write.
 */
#include "action/print.h"

#include <cstdio>

namespace qm::action {

void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qm::action
