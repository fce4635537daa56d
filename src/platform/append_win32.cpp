// Windows implementation of appending one record to a shared file.
#include "platform/platform.h"
#include "platform/win32_text.h"

#include <algorithm>
#include <string>

namespace qm::platform {

using win32::SystemText;
using win32::Widen;

// Windows has no umask and keeps no POSIX permission bits; the mode is
// accepted for the shared interface only.
Status AppendRecord(const std::string& path, std::string_view bytes, unsigned /*create_mode*/) {
  // Read access only to see the last byte; a file we may only write to is
  // appended to as before.
  const auto open = [&](DWORD access) {
    return CreateFileW(Widen(path).c_str(), access | FILE_APPEND_DATA | FILE_WRITE_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open(FILE_READ_DATA);
  bool readable = file != INVALID_HANDLE_VALUE;
  if (!readable && GetLastError() == ERROR_ACCESS_DENIED) file = open(0);
  if (file == INVALID_HANDLE_VALUE) return Error{"open " + path + ": " + SystemText(GetLastError())};
  auto fail = [&](const char* operation, unsigned long error) {
    CloseHandle(file);  // closing also releases the lock
    return Error{std::string(operation) + " " + path + ": " + SystemText(error)};
  };
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return fail("lock", GetLastError());
  LARGE_INTEGER end{};
  if (!GetFileSizeEx(file, &end)) return fail("stat", GetLastError());
  // A writer killed mid-line left a fragment: the record starts a line of its
  // own instead of being glued onto it.
  std::string record;
  if (readable && end.QuadPart > 0) {
    LARGE_INTEGER before_end{};
    before_end.QuadPart = end.QuadPart - 1;
    char last = '\n';
    DWORD n = 0;
    if (SetFilePointerEx(file, before_end, nullptr, FILE_BEGIN) && ReadFile(file, &last, 1, &n, nullptr) && n == 1 &&
        last != '\n') {
      record.reserve(bytes.size() + 1);
      record.push_back('\n');
      record.append(bytes);
      bytes = record;
    }
  }
  // Under the lock the end cannot move, so writing there is appending.
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) return fail("seek", GetLastError());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr) || n == 0) {
      const unsigned long error = GetLastError();
      if (written > 0 && SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) SetEndOfFile(file);
      return fail("write", error);
    }
    written += n;
  }
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  if (!CloseHandle(file)) return Error{"close " + path + ": " + SystemText(GetLastError())};
  return std::nullopt;
}

}  // namespace qm::platform
