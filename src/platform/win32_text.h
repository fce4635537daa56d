#pragma once
// What the Windows files of the platform layer share: the system headers,
// included in the order Winsock needs, and the conversions between the
// program's UTF-8 and the system's UTF-16 and error codes.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// windows.h maps ReplaceFile to ReplaceFileW, which would rename
// platform::ReplaceFile in these files only.
#undef ReplaceFile

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qm::platform::win32 {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view utf8);

// Appends the UTF-8 form of `utf16` to `out`; returns the number of bytes
// appended.
std::size_t AppendNarrow(std::wstring_view utf16, std::string* out);

// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view utf16);

// Starts Winsock once; it stays running until the process ends. A failure
// shows in the first Winsock call.
void StartWinsock();

// A socket handle as the platform classes keep it (std::intptr_t).
inline SOCKET AsSocket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// The system's message for a Windows or Winsock error code, without its
// trailing line break; "system error <code>" when the system has none.
std::string SystemText(unsigned long code);

// Whether a failed look-up's error code says that the path names nothing:
// file not found, path not found, network path not found. Nothing else (a
// share that is down, a name the system refuses, missing rights) does.
bool IsNotFound(unsigned long code);

// The root of `path` whose reach tells a missing file from one on a drive or
// share that is away: "X:\\" for a drive path, "\\\\server\\share\\" for a
// UNC path (either separator; the "\\\\?\\" forms keep their prefix); "" for
// a path relative to the current drive or folder, whose root is at hand.
std::string PathRoot(std::string_view path);

// What a failed look-up of a path means, given its error code and whether
// the path's root can be reached: not found only where the root is there,
// unreachable where a not-found answer comes from a root that is away, and
// unknown for every other code.
PathState LookupFailure(unsigned long code, bool root_reachable);

}  // namespace qm::platform::win32
