/*
 * Uppercases the part of a path before its first colon, only on Windows: "c:\data" becomes
 * "C:\data". A path without a colon is returned unchanged, and the kept text ends before any
 * second colon.
 */
#include "platform/internal.h"
#include "platform/platform.h"

namespace qm::platform {

std::string UpperCaseDrivePart(std::string_view path) {
  const auto first = path.find(':');
  if (path.empty() || first == std::string_view::npos) return std::string(path);
  const auto second = path.find(':', first + 1);
  std::string out = internal::UpperCase(path.substr(0, first));
  out.push_back(':');
  out.append(path.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                     : second - first - 1));
  return out;
}

std::string FormatWindowsPath(std::string_view path) {
  return IsWindows() ? UpperCaseDrivePart(path) : std::string(path);
}

}  // namespace qm::platform
