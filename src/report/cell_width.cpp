/*
 * Counts the terminal cells a UTF-8 text takes by decoding it character by character and summing a
 * width per code point: 0 for control characters and the zero-width ranges, 2 for the wide ranges,
 * 1 otherwise.
 */
#include "report/cell_width.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace qm::report {

namespace {

struct Range {
  char32_t first, last;
};

// East Asian Wide (W) and Fullwidth (F) blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Characters drawn on top of their neighbour, or not at all.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// Scans the table linearly.
bool In(const Range* begin, const Range* end, char32_t c) {
  return std::any_of(begin, end, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

std::size_t WidthOf(char32_t c) {
  // C0 controls, DEL and the C1 controls (0x7F to 0x9F) take no cell.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (In(std::begin(kZero), std::end(kZero), c)) return 0;
  if (In(std::begin(kWide), std::end(kWide), c)) return 2;
  return 1;
}

}  // namespace

std::size_t CellWidth(std::string_view text) {
  std::size_t cells = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text, i, &c);
    // A byte DecodeUtf8 rejects (length 0) counts one cell and is skipped alone, so decoding
    // resumes at the very next byte.
    if (length == 0) {
      ++cells;
      ++i;
      continue;
    }
    cells += WidthOf(c);
    i += length;
  }
  return cells;
}

}  // namespace qm::report
