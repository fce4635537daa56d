#pragma once
// The platform layer: everything that differs between Windows and POSIX
// systems lives behind this header. platform_posix.cpp and platform_win32.cpp
// implement it; CMake picks one. Nothing outside this folder uses #ifdef for
// the operating system.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm::platform {

// True in the Windows build.
bool IsWindows();

// ---- time -------------------------------------------------------------------

struct LocalTime {
  int year, month, day, hour, minute, second;
  long utc_offset_seconds;  // east of UTC is positive
};

LocalTime ToLocalTime(std::time_t t);

// ---- process and host ---------------------------------------------------------

// The computer's host name, or "" when the system gives none.
std::string HostName();

int ProcessId();

// ---- console ------------------------------------------------------------------

// Sets the console up for UTF-8 output and remembers its text attributes;
// called once at start. Where a standard stream is a Windows console,
// std::cout and std::cerr write through WriteStandard from then on.
void InitConsole();

enum class StandardStream { kOutput, kError };

// Writes `text` (UTF-8) to standard output or standard error now, nothing
// left in a buffer; false when it could not all be written. Standard output
// is flushed before anything goes to standard error, so that the two keep
// their order where they share a screen. A Windows console gets whole
// characters as UTF-16, so that they show right whatever its code page (the
// bytes of a character that `text` cuts off wait for the next write to the
// same stream); everywhere else, the bytes go out as they are.
bool WriteStandard(StandardStream stream, std::string_view text);

// Whether `stream` reaches a person: a terminal on POSIX, a console on
// Windows (not a file, a pipe or the journal).
bool IsTerminal(StandardStream stream);

// Writes `text` to standard output in red when standard output is a console
// that can show colour, plainly otherwise, and flushes it.
void WriteRed(std::string_view text);

// ---- paths --------------------------------------------------------------------

// Upper-cases the part of `path` before its first colon (full Unicode
// upper-casing) and drops everything from the second colon on; a path
// without a colon, or empty, is returned unchanged. This is the Windows
// drive-letter rule; it is exposed on every system so it can be tested.
std::string UpperCaseDrivePart(std::string_view path);

// `UpperCaseDrivePart` on Windows; the path unchanged elsewhere.
std::string FormatWindowsPath(std::string_view path);

enum class PathState { kExists, kNotFound, kUnreachable, kUnknown };

// Whether `path` names something, a symbolic link counting by its target.
// kNotFound only when the system says the path (or a parent, or a link's
// target) does not exist; an empty path counts as not found. On Windows
// that answer counts only when the root of the path (its drive or share)
// can be reached: otherwise (a server that is away, a drive letter not
// mapped for this logon) it is kUnreachable. kUnknown for other failures,
// such as missing access rights.
PathState QueryPath(const std::string& path);

// Whether the open file is a directory; the system's text when its status
// cannot be read.
Expected<bool> IsDirectory(std::FILE* file);

// What tells one state of a file from another without reading it: its size,
// its modification time to the full resolution the system keeps, and its
// identity on its volume (device and inode on POSIX, volume serial and file
// index on Windows), so that a file replaced by another of the same size
// and time still differs.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970-01-01 UTC
  std::uint64_t volume = 0;
  std::uint64_t file_id = 0;
  bool directory = false;  // from the same status call, so that opening a file costs one
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the open file, or the system's text.
Expected<FileStamp> StampOf(std::FILE* file);
// The stamp of the file `path` names, a symbolic link counting by its
// target, or the system's text.
Expected<FileStamp> StampOf(const std::string& path);

// The system's text for the last failed call (errno on POSIX).
std::string LastErrorText();

// Opens the file `path` (UTF-8) as std::fopen does with `mode` ("rb", "r+b",
// "wb" or "wbx"). On Windows the path is taken as Unicode and the file is
// shared for reading, writing and deletion, so that the data file can be
// replaced while another handle holds it, as POSIX allows. Returns null on
// failure; LastErrorText() then tells why, and errno is EEXIST when "x"
// found the file already there.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Removes the file `path`.
Status RemoveFile(const std::string& path);

// Opens `path` for reading and writing, creating it with the permission bits
// `create_mode` (less the process's umask) when it does not exist. Returns
// null on failure; LastErrorText() then tells why.
std::FILE* OpenReadWriteCreate(const std::string& path, unsigned create_mode);

// ---- directories ------------------------------------------------------------------

// The separator the system writes between path elements: '/' on POSIX,
// '\\' on Windows.
char PathSeparator();

// What a path names, seen without following a symbolic link.
enum class EntryKind { kFile, kDirectory, kSymlink, kOther, kUnknown };

// The entries of one directory. The names are stored back to back in one
// buffer so that a walk can refill the same listing without allocating for
// every entry.
struct DirListing {
  struct Entry {
    std::size_t offset;  // into names
    std::size_t size;
    EntryKind kind;  // kUnknown where the system does not tell it cheaply
  };
  std::string names;
  std::vector<Entry> entries;

  std::string_view Name(const Entry& entry) const {
    return std::string_view(names).substr(entry.offset, entry.size);
  }
};

// Replaces the contents of `listing` with the entries of the directory
// `path` ("." and ".." left out) in the order the system gives them.
// The error reads "open <path>: <system text>" (or another operation's name
// in place of "open").
Status ReadDirectory(const std::string& path, DirListing* listing);

// The kind of what `path` names, a final symbolic link not followed, or
// "lstat <path>: <system text>" when the system cannot tell.
Expected<EntryKind> LinkKind(const std::string& path);

// ---- replacing files safely -----------------------------------------------------

// The file that `path` names when `path` is a symbolic link (a chain of them
// followed to its end), so that runs reaching one file by different names
// agree on where it lies; `path` itself when it is no link or its target
// cannot be resolved.
std::string ResolveLink(const std::string& path);

// An exclusive advisory lock on `path` (created when missing), held until
// destruction. Blocks while another process holds it.
class FileLock {
 public:
  // The lock, or the system's text when the lock file cannot be opened or
  // locked.
  static Expected<FileLock> Acquire(const std::string& path);

  ~FileLock();
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(long handle) : handle_(handle) {}

  long handle_ = -1;
};

// Flushes `file` and its data to stable storage.
Status SyncFile(std::FILE* file);

// The permission bits of `path`, or `fallback` when it cannot be read.
unsigned FilePermissions(const std::string& path, unsigned fallback);

// Sets the permission bits of the open file.
Status SetFilePermissions(std::FILE* file, unsigned mode);

// Atomically puts `from` in place of `to` and makes the rename durable.
Status ReplaceFile(const std::string& from, const std::string& to);

// The whole content of the file `path`. The error reads
// "<operation> <path>: <system text>" (open or read).
Expected<std::string> ReadWholeFile(const std::string& path);

// Writes `content` to the new file `temp` (removing a leftover of that name
// first; permission bits `mode` when given, else 0666 less the umask),
// flushes it to stable storage and renames it over `path`. On any failure
// `temp` is removed and `path` stays as it was. The error reads
// "<operation> <file>: <system text>".
Status WriteAndReplace(const std::string& temp, const std::string& path, std::string_view content,
                       std::optional<unsigned> mode = std::nullopt);

// Appends `bytes` to the end of the file `path`, creating it with the
// permission bits `create_mode` (less the process's umask) when missing. The
// append happens under an exclusive lock on the file itself, so the records
// of processes appending at once never interleave, and a write that fails
// half-way is cut off again, so no partial record stays. A file that does not
// end with a line feed (a writer killed mid-line) gets one before the record,
// so that the record starts a line of its own. The error reads
// "<operation> <path>: <system text>".
Status AppendRecord(const std::string& path, std::string_view bytes, unsigned create_mode);

// ---- interrupts -----------------------------------------------------------------

// Makes Ctrl-C and termination requests (on POSIX also a hang-up, unless
// it was ignored when the program started) set a flag instead of killing
// the process; see InterruptRequested.
void InstallInterruptHandler();

// Gives Ctrl-C and termination requests their default effect again.
void RestoreInterruptHandler();

// Keeps Ctrl-C and termination requests away from the calling thread, so
// that they reach the thread running the command; for worker threads.
void BlockInterruptsInThisThread();

// True once Ctrl-C or a termination request arrived.
bool InterruptRequested();

// How many Ctrl-C and termination requests arrived since the start: a batch
// lets the requests already sent finish after the first, and gives them up
// at a second.
int InterruptCount();

// The exit status for an interrupted run (128 + signal number on POSIX).
int InterruptExitStatus();

// Makes a write to a pipe or socket whose reader has gone fail (EPIPE)
// instead of ending the process; called once at start.
void IgnoreClosedOutput();

// ---- Names --------------------------------------------------------------------------

enum class SocketKind { kUdp, kTcp };

// One address that a host and port resolved to: what a socket of `kind`
// needs to connect there without asking the resolver again.
struct SocketAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string bytes;  // the system's socket address structure
};

// Looks `host` (empty: this computer) and `port` (a number or a service
// name) up for sockets of `kind`, in the resolver's order. Not bounded in
// time: a slow name server holds the caller. The error reads
// "lookup <host>: <reason>".
Expected<std::vector<SocketAddress>> Resolve(const std::string& host, const std::string& port, SocketKind kind);

// ---- UDP ----------------------------------------------------------------------------

// A UDP socket connected to one peer: datagrams need no address, and an
// earlier datagram that the peer's system refused shows up as a failed send.
// Closed on destruction.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Closes any current socket, resolves `host` (empty: this computer) and
  // `port` (a number or a service name) now, and connects to the first
  // address that accepts. Nothing is sent. The error reads
  // "lookup <host>: <reason>" or "connect: <reason>".
  Status Connect(const std::string& host, const std::string& port);

  // Closes any current socket and connects to the first of `addresses` (from
  // Resolve with SocketKind::kUdp) that accepts; no name is looked up. The
  // error reads "connect: <reason>" ("connect: no address" for none).
  Status Connect(const std::vector<SocketAddress>& addresses);

  bool is_open() const { return handle_ != -1; }

  // The local end as "ip:port" ("[ip]:port" for IPv6); "" when closed.
  std::string LocalAddress() const;

  // Sends `bytes` as one datagram; the system's error text ("not connected"
  // when closed) on failure.
  Status Send(std::string_view bytes);

  // Closes the socket, ignoring errors; no effect when closed.
  void Close();

 private:
  std::intptr_t handle_ = -1;
};

// ---- TCP ----------------------------------------------------------------------------

// A TCP stream to one peer whose every operation ends by a deadline, so that
// a peer that is gone or silent costs a bounded time. The socket stays
// non-blocking throughout. Closed on destruction.
class TcpSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Closes any current socket, resolves `host` and `port` (name resolution
  // itself is not bounded by the deadline) and connects to the first address
  // that accepts before `deadline`. The error reads "lookup <host>: <reason>"
  // or "connect: <reason>" ("connect: timed out" when the deadline passed).
  Status Connect(const std::string& host, const std::string& port, Deadline deadline);

  // The same with `addresses` from Resolve with SocketKind::kTcp: no name is
  // looked up, so the whole connection ends by `deadline`.
  Status Connect(const std::vector<SocketAddress>& addresses, Deadline deadline);

  bool is_open() const { return handle_ != -1; }

  // The local end as "ip:port" ("[ip]:port" for IPv6); "" when closed.
  std::string LocalAddress() const;

  // Writes all of `bytes` before `deadline`. A peer that has already closed
  // its end is reported ("connection closed by peer") before anything is
  // written, so that a restarted server costs a reconnection, not a lost
  // message. The error reads "not connected" when closed and "send: timed
  // out" at the deadline; after an error the stream may hold part of
  // `bytes`, so the caller must not write to it again.
  Status SendAll(std::string_view bytes, Deadline deadline);

  // Closes the socket, ignoring errors; no effect when closed.
  void Close();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace qm::platform
