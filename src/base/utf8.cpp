/*
 * Decodes one UTF-8 sequence from its lead byte. It checks each continuation byte and rejects any
 * result that is not a valid scalar value; *cp is left untouched whenever it returns 0.
 */
#include "base/utf8.h"

namespace qm {

std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t* cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  std::size_t n = 0;
  char32_t c = 0;
  char32_t smallest = 0;
  // Lead bytes 0xC0 and 0xC1 are excluded, since they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, c = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, c = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, c = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // The smallest check catches overlong forms of three and four bytes: E0 80 80 decodes to 0,
  // which is below 0x800.
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

}  // namespace qm
