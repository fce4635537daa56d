// Windows implementation of the platform layer's paths, directories and
// files.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace qm::platform {

using win32::SystemText;
using win32::IsNotFound;
using win32::Widen;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OsHandle(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// Symbolic links and junctions name another path; other reparse points
// (cloud placeholders, deduplicated files) are the file or directory they
// look like.
EntryKind KindOf(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag)) {
    return EntryKind::kSymlink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kFile;
}

// The reparse tag of the reparse point `path` itself; a tag that counts as a
// link when it cannot be read, so that the walk does not follow it.
DWORD ReparseTag(const std::wstring& path) {
  constexpr DWORD kUnreadable = IO_REPARSE_TAG_SYMLINK;
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kUnreadable;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool read = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
  CloseHandle(handle);
  return read ? info.ReparseTag : kUnreadable;
}

}  // namespace

// A share that is down (ERROR_BAD_NET_NAME) or a name the system refuses may
// name a file all the same: a record must not be lost to a share that is
// briefly away.
bool win32::IsNotFound(unsigned long code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

// ---- paths --------------------------------------------------------------------

std::string win32::PathRoot(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const auto drive = [](std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  };
  // "\\server\share\" from `rest` = "server\share\...", or "" when a part is missing.
  const auto share = [&](std::string_view rest, std::string prefix) -> std::string {
    std::size_t server_end = 0;
    while (server_end < rest.size() && !separator(rest[server_end])) ++server_end;
    std::size_t share_end = server_end + 1;
    while (share_end < rest.size() && !separator(rest[share_end])) ++share_end;
    if (server_end == 0 || server_end + 1 >= share_end || share_end > rest.size()) return {};
    return prefix + std::string(rest.substr(0, server_end)) + "\\" +
           std::string(rest.substr(server_end + 1, share_end - server_end - 1)) + "\\";
  };
  if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
    const std::string prefix(path.substr(0, 4));
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
        (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\') {
      return share(rest.substr(4), prefix + std::string(rest.substr(0, 4)));
    }
    return drive(rest) ? prefix + std::string(rest.substr(0, 2)) + "\\" : std::string();
  }
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return share(path.substr(2), "\\\\");
  return drive(path) ? std::string(path.substr(0, 2)) + "\\" : std::string();
}

PathState win32::LookupFailure(unsigned long code, bool root_reachable) {
  if (!IsNotFound(code)) return PathState::kUnknown;
  return root_reachable ? PathState::kNotFound : PathState::kUnreachable;
}

namespace {

// A not-found answer for `path` means that the file is gone only when its
// drive or share is there to say so: an unreachable server answers
// ERROR_BAD_NETPATH, and a drive letter not mapped for this logon (a
// scheduled task, an elevated prompt) ERROR_PATH_NOT_FOUND.
PathState FailedLookup(const std::string& path, DWORD code) {
  if (!IsNotFound(code)) return PathState::kUnknown;
  const std::string root = win32::PathRoot(path);
  bool reachable = true;
  if (!root.empty()) {
    const DWORD attributes = GetFileAttributesW(Widen(root).c_str());
    reachable = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  return win32::LookupFailure(code, reachable);
}

}  // namespace

PathState QueryPath(const std::string& path) {
  if (path.empty()) return PathState::kNotFound;
  const std::wstring wide = Widen(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return FailedLookup(path, GetLastError());
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return PathState::kExists;
  // A link counts by what it names: opening it (for no access) follows it.
  // A target on a server that is away answers as a path that is gone.
  const HANDLE handle = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_BAD_NETPATH ? PathState::kUnreachable : FailedLookup(path, code);
  }
  CloseHandle(handle);
  return PathState::kExists;
}

Expected<bool> IsDirectory(std::FILE* file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(OsHandle(file), &info)) return Error{SystemText(GetLastError())};
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

FileStamp StampFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
  const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                                       info.ftLastWriteTime.dwLowDateTime);
  FileStamp stamp;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified_ns = (ticks - kTicksTo1970) * 100;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return stamp;
}

}  // namespace

Expected<FileStamp> StampOf(std::FILE* file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(OsHandle(file), &info)) return Error{SystemText(GetLastError())};
  return StampFrom(info);
}

Expected<FileStamp> StampOf(const std::string& path) {
  // Opened for no access, which follows a link to its target and takes no
  // sharing away from anyone.
  const HANDLE handle =
      CreateFileW(Widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Error{SystemText(GetLastError())};
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(handle, &info) != 0;
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!read) return Error{SystemText(code)};
  return StampFrom(info);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  const std::string_view m(mode);
  const bool update = m.find('+') != std::string_view::npos;
  const bool write = m.front() == 'w';
  const DWORD access = write ? GENERIC_WRITE | (update ? GENERIC_READ : 0) : GENERIC_READ | (update ? GENERIC_WRITE : 0);
  const DWORD disposition = !write ? OPEN_EXISTING : (m.find('x') != std::string_view::npos ? CREATE_NEW : CREATE_ALWAYS);
  // A directory opens only with backup semantics; opened for reading, it is
  // then told apart by IsDirectory as on POSIX instead of failing to open.
  const DWORD open_flags = FILE_ATTRIBUTE_NORMAL | (access == GENERIC_READ ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  const HANDLE handle = CreateFileW(Widen(path).c_str(), access, kShareAll, nullptr, disposition, open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    _doserrno = code;  // for LastErrorText
    errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST
            : code == ERROR_ACCESS_DENIED                              ? EACCES
                                                                       : ENOENT;
    return nullptr;
  }
  _doserrno = 0;  // failures from here on are the runtime's own, told by errno
  const int flags = _O_BINARY | (update ? _O_RDWR : (write ? _O_WRONLY : _O_RDONLY));
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
  if (fd == -1) {
    const int saved = errno;
    CloseHandle(handle);
    errno = saved;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, update ? (write ? "w+b" : "r+b") : (write ? "wb" : "rb"));
  if (file == nullptr) {
    const int saved = errno;
    _close(fd);
    errno = saved;
  }
  return file;
}

Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(Widen(path).c_str())) return Error{SystemText(GetLastError())};
  return std::nullopt;
}

std::FILE* OpenReadWriteCreate(const std::string& path, unsigned create_mode) {
  // Windows has no permission bits; a mode without the owner's write bit
  // makes the new file read-only, which is as near as it comes.
  const DWORD attributes = (create_mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // FILE_SHARE_DELETE lets a merge rename its new version over the file
  // while this handle is still open, as POSIX allows.
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_ALWAYS, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    _doserrno = GetLastError();  // for LastErrorText
    return nullptr;
  }
  _doserrno = 0;  // failures from here on are the runtime's own, told by errno
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd == -1) {
    const int saved = errno;
    CloseHandle(handle);
    errno = saved;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "r+b");
  if (file == nullptr) {
    const int saved = errno;
    _close(fd);
    errno = saved;
  }
  return file;
}

// ---- directories ------------------------------------------------------------------

char PathSeparator() { return '\\'; }

Status ReadDirectory(const std::string& path, DirListing* listing) {
  listing->names.clear();
  listing->entries.clear();
  // An empty pattern prefix would list the working directory.
  if (path.empty()) return Error{"open : " + SystemText(ERROR_PATH_NOT_FOUND)};
  std::wstring pattern = Widen(path);
  const wchar_t last = pattern.back();
  if (last != L'\\' && last != L'/' && last != L':') pattern.push_back(L'\\');
  pattern.push_back(L'*');

  WIN32_FIND_DATAW data;
  const HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A drive's root has no "." or "..", so nothing matches when it is empty.
    if (code == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    }
    return Error{"open " + path + ": " + SystemText(code)};
  }
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    const std::size_t offset = listing->names.size();
    const std::size_t size = win32::AppendNarrow(name, &listing->names);
    listing->entries.push_back({offset, size, KindOf(data.dwFileAttributes, data.dwReserved0)});
  } while (FindNextFileW(find, &data));
  const DWORD failure = GetLastError();
  FindClose(find);
  if (failure != ERROR_NO_MORE_FILES) return Error{"readdirent " + path + ": " + SystemText(failure)};
  return std::nullopt;
}

Expected<EntryKind> LinkKind(const std::string& path) {
  const std::wstring wide = Widen(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return Error{"lstat " + path + ": " + SystemText(GetLastError())};
  }
  const DWORD attributes = data.dwFileAttributes;
  return KindOf(attributes, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ReparseTag(wide) : 0);
}

// ---- replacing files safely -----------------------------------------------------

std::string ResolveLink(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      KindOf(attributes, ReparseTag(wide)) != EntryKind::kSymlink) {
    return path;
  }
  // Opening the link follows it; the handle then tells where it led.
  const HANDLE handle = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return path;
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD size = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
  if (size >= resolved.size()) {
    resolved.resize(size);
    size = GetFinalPathNameByHandleW(handle, resolved.data(), size, FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  if (size == 0 || size >= resolved.size()) return path;
  resolved.resize(size);
  // "\\?\UNC\server\share\..." and "\\?\X:\...": the forms the rest of the program writes.
  if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + win32::Narrow(std::wstring_view(resolved).substr(8));
  if (resolved.rfind(L"\\\\?\\", 0) == 0) return win32::Narrow(std::wstring_view(resolved).substr(4));
  return win32::Narrow(resolved);
}

Expected<FileLock> FileLock::Acquire(const std::string& path) {
  const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error{SystemText(GetLastError())};
  OVERLAPPED whole_file{};  // the range starts at offset 0
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
    Error error{SystemText(GetLastError())};
    CloseHandle(file);
    return error;
  }
  // Kernel handles have 32 significant bits even in 64-bit processes, so
  // the handle fits the long that the POSIX build keeps a descriptor in.
  return FileLock(HandleToLong(file));
}

FileLock::~FileLock() {
  if (handle_ == -1) return;
  const HANDLE file = LongToHandle(handle_);
  OVERLAPPED whole_file{};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole_file);
  CloseHandle(file);
}

Status SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return Error{LastErrorText()};
  if (!FlushFileBuffers(OsHandle(file))) return Error{SystemText(GetLastError())};
  return std::nullopt;
}

// Windows keeps a read-only attribute where POSIX keeps permission bits:
// read-only reads as 0444, writable as 0666, with 0111 for directories.
unsigned FilePermissions(const std::string& path, unsigned fallback) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return fallback;
  unsigned mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) mode |= 0111;
  return mode;
}

// Only the owner's write bit has a counterpart: without it the file becomes
// read-only. The attribute is changed by name because the runtime opens a
// write-only file without the right to read its attributes.
Status SetFilePermissions(std::FILE* file, unsigned mode) {
  const HANDLE handle = OsHandle(file);
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (size >= path.size()) {  // too small: size is what it takes
    path.resize(size);
    size = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED);
  }
  if (size == 0 || size >= path.size()) return Error{SystemText(GetLastError())};
  path.resize(size);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Error{SystemText(GetLastError())};
  DWORD wanted = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if ((mode & 0200) == 0) wanted |= FILE_ATTRIBUTE_READONLY;
  if (wanted == attributes) return std::nullopt;
  if (!SetFileAttributesW(path.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL)) {
    return Error{SystemText(GetLastError())};
  }
  return std::nullopt;
}

namespace {

// FILE_RENAME_INFO with the flags word of Windows 10's FileRenameInfoEx,
// which older MinGW headers lack.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD name_bytes;
  WCHAR name[1];
};

// The NT form of `path` that a rename by handle takes.
std::wstring NtPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (size >= full.size()) {
    full.resize(size);
    size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  }
  if (size == 0 || size >= full.size()) return {};
  full.resize(size);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames with POSIX semantics: the file takes the name even while other
// handles hold the file it replaces, which keep reading the old one. Windows
// 10 and later on NTFS; false where the system does not offer it, or where
// the file does not open for writing (read-only), which the flush below
// needs: MoveFileExW then writes the rename through instead.
bool PosixRename(const std::wstring& from, const std::wstring& to, DWORD* error) {
  const std::wstring target = NtPath(to);
  if (target.empty()) return false;
  // Written through and flushed by a handle that may write: a rename that
  // is lost in a crash would leave the old file in place and the new
  // content under its temporary name.
  const HANDLE file = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::size_t bytes = target.size() * sizeof(WCHAR);
  std::vector<unsigned char> buffer(offsetof(RenameInfoEx, name) + bytes + sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->name_bytes = static_cast<DWORD>(bytes);
  std::memcpy(info->name, target.data(), bytes);
  const bool renamed =
      SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
  *error = renamed ? 0 : GetLastError();
  // A flush that fails now cannot undo the rename, which stands either way.
  if (renamed) FlushFileBuffers(file);
  CloseHandle(file);
  return renamed;
}

}  // namespace

// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk, which the
// POSIX build gets by syncing the directory. Where POSIX semantics are
// missing (older systems, other file systems, Wine), a file that another
// process is reading cannot be replaced: the rename is tried again for a
// while, since readers hold the data file only briefly.
Status ReplaceFile(const std::string& from, const std::string& to) {
  const std::wstring wide_from = Widen(from);
  const std::wstring wide_to = Widen(to);
  DWORD error = 0;
  if (PosixRename(wide_from, wide_to, &error)) return std::nullopt;
  constexpr int kAttempts = 40;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::nullopt;
    error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts) break;
    Sleep(50);
  }
  return Error{SystemText(error)};
}

}  // namespace qm::platform
