// Where UTF-8 text may be cut between two writes: shared by every system so
// that it is tested everywhere, used by the Windows console writer.
#include "platform/internal.h"

namespace qm::platform::internal {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the character that `lead` starts; 0 when no character
// starts with it.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead`: the narrower ranges rule out overlong
// forms, surrogates and code points beyond U+10FFFF.
bool SecondFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return IsContinuation(second);
  }
}

}  // namespace

std::size_t CompleteUtf8Length(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t start = size;
  while (start > 0 && size - start < 3 && IsContinuation(static_cast<unsigned char>(text[start - 1]))) --start;
  if (start == 0) return size;
  const std::size_t lead = start - 1;
  const auto lead_byte = static_cast<unsigned char>(text[lead]);
  const std::size_t length = SequenceLength(lead_byte);
  if (length == 0 || size - lead >= length) return size;
  if (size - lead >= 2 && !SecondFits(lead_byte, static_cast<unsigned char>(text[lead + 1]))) return size;
  return lead;
}

}  // namespace qm::platform::internal
