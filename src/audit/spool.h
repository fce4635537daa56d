#pragma once
// The audit spool: a file of audit lines that could not be delivered, kept
// until a collector takes them. One spool line per audit line, oldest first:
//   LEN SP HASH SP TEXT LF
// LEN is the byte count of the audit line, HASH its FNV-1a hash in eight
// hexadecimal digits, TEXT the line with "\" written "\\" and a line feed
// "\n" (the classic line ends with one). A line that does not read back to
// its own length and hash (a writer killed mid-line, an edited file) is
// damaged: it is never sent, and it is dropped at the next delivery.
//
// Every operation takes the lock file "<path>.lock" first, so that runs at
// once append and deliver in turn; the spool itself is only ever appended to
// or replaced whole (a temporary file beside it, renamed).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::audit {

// The most bytes a spool holds (64 MiB): beyond it the oldest lines go.
inline constexpr std::size_t kSpoolCapBytes = std::size_t{64} << 20;

// The spool line, line feed included, that carries `line`.
std::string EncodeSpoolLine(std::string_view line);

// The audit line a spool line (without its line feed) carries, or nullopt
// when the spool line is damaged.
std::optional<std::string> DecodeSpoolLine(std::string_view spool_line);

// Appends `line` to the spool at `path` (created 0600 when missing) and
// returns how many of the oldest lines were dropped to keep the file within
// `cap` bytes: when the append takes it beyond `cap`, the oldest lines go
// until it is within three quarters of `cap`, so that a spool at its cap is
// not rewritten for every further message. The line reaches the system
// before this returns (no buffer of ours holds it), not necessarily the
// disk. The error reads "<operation> <path>: <system text>".
Expected<std::size_t> AppendToSpool(const std::string& path, std::string_view line, std::size_t cap = kSpoolCapBytes);

struct DrainResult {
  std::size_t delivered = 0;  // lines `deliver` took, now gone from the spool
  std::size_t left = 0;       // lines still in the spool
  std::size_t damaged = 0;    // damaged lines dropped
  std::optional<Error> stopped;  // why `deliver` refused a line, if it did
};

// Hands the lines of the spool at `path` to `deliver`, oldest first, until
// it refuses one, then replaces the spool by what is left (removing it when
// nothing is). A missing spool has nothing to deliver. When the run ends
// between a delivery and the replacement, the delivered lines stay in the
// spool and are delivered again by the next run. The error (the spool could
// not be read or replaced; `deliver` was then not called or its lines stay)
// reads "<operation> <path>: <system text>".
Expected<DrainResult> DrainSpool(const std::string& path, const std::function<Status(std::string_view line)>& deliver);

}  // namespace qm::audit
