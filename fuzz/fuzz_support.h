#pragma once
// Shared pieces of the fuzz targets: a scratch file for the loaders that read
// from a path, and quiet logging so that the fuzzer's own output stays
// readable.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qm::fuzz {

// A folder of this process for scratch files, made on first use, in
// memory-backed storage where the system has it (the targets rewrite their
// file on every input).
const std::string& ScratchFolder();

// Writes `bytes` to `name` inside ScratchFolder() and returns its path.
// Aborts when the file cannot be written: every later result would be noise.
std::string WriteScratch(const std::string& name, std::string_view bytes);

// Sends the levelled logger's lines to /dev/null.
void SilenceLogs();

// Ends the run as a finding, with `what` on standard error: for broken
// invariants that are no crash of their own.
[[noreturn]] void Fail(const std::string& what);

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qm::fuzz
