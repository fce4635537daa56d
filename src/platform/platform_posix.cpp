// POSIX implementation of the platform layer.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"

namespace qm::platform {

bool IsWindows() { return false; }

LocalTime ToLocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_gmtoff};
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer has one byte more than the longest host name and gethostname is given one byte less
  // than the buffer, so the last byte keeps its initial zero even if a long name is cut off
  // without a terminator; a failure gives an empty string.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

int ProcessId() { return static_cast<int>(getpid()); }

// ---- console ------------------------------------------------------------------

namespace {
// Serialises WriteStandard and WriteRed, so that a flush of stdout, a write and its colour codes
// are not interleaved with another thread's output.
std::mutex console_mutex;
}

void InitConsole() {}  // POSIX terminals take UTF-8 as it is.

// Before an error write, stdout is flushed so that text on a terminal shared by both streams
// appears in the order it was written. Returns false if fwrite took fewer bytes than given or the
// final flush failed; the flush runs even after a short write.
bool WriteStandard(StandardStream stream, std::string_view text) {
  std::lock_guard lock(console_mutex);
  std::FILE* file = stream == StandardStream::kOutput ? stdout : stderr;
  if (stream == StandardStream::kError) std::fflush(stdout);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fflush(file) == 0 && written;
}

bool IsTerminal(StandardStream stream) {
  return isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

// Always writes to standard output. The red and reset escape sequences are added only when stdout
// is a terminal, so redirected output gets the plain text; the first flush puts earlier buffered
// text ahead of the colour code.
void WriteRed(std::string_view text) {
  std::lock_guard lock(console_mutex);
  std::fflush(stdout);
  const bool colour = isatty(STDOUT_FILENO) == 1;
  if (colour) std::fputs("\033[31m", stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (colour) std::fputs("\033[0m", stdout);
  std::fflush(stdout);
}

// ---- paths --------------------------------------------------------------------

namespace internal {

// Decodes one character with mbrtowc, maps it with towupper_l and re-encodes it with wcrtomb, all
// under a C.UTF-8 locale so the process locale does not matter. Bytes that do not decode are
// copied unchanged, and a character whose upper-case form cannot be encoded keeps its original
// bytes.
std::string UpperCase(std::string_view utf8) {
  // Created on the first call only. If the system has no C.UTF-8 locale, newlocale returns 0 and
  // every call takes the ASCII-only path below.
  static locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(utf8.size());
  std::mbstate_t in_state{};
  for (std::size_t i = 0; i < utf8.size();) {
    // Only a to z are mapped, and bytes of multi-byte characters pass through, so "straße" becomes
    // "STRAßE".
    if (utf8_locale == static_cast<locale_t>(0)) {  // no UTF-8 locale: ASCII only
      const char c = utf8[i++];
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      continue;
    }
    wchar_t wc = 0;
    // uselocale switches only this thread, and each path below restores the previous locale before
    // the loop goes on.
    const locale_t old = uselocale(utf8_locale);
    const std::size_t n = std::mbrtowc(&wc, utf8.data() + i, utf8.size() - i, &in_state);
    // -1 is an invalid sequence, -2 a sequence cut off by the end of the input and 0 a NUL byte.
    // In each case one byte is copied as it is and the state reset, so decoding restarts at the
    // next byte; for 0 this also keeps i moving, which adding n would not.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
      uselocale(old);
      in_state = {};
      out.push_back(utf8[i++]);
      continue;
    }
    // MB_LEN_MAX bytes hold any single encoded character, and a fresh state per character is
    // enough because UTF-8 has no shift states.
    char mb[MB_LEN_MAX];
    std::mbstate_t out_state{};
    const std::size_t m = std::wcrtomb(mb, static_cast<wchar_t>(towupper_l(static_cast<wint_t>(wc), utf8_locale)), &out_state);
    uselocale(old);
    if (m == static_cast<std::size_t>(-1)) {
      out.append(utf8.substr(i, n));
    } else {
      out.append(mb, m);
    }
    i += n;
  }
  return out;
}

}  // namespace internal

// stat follows links. ENOENT, or ENOTDIR when a component such as "a.txt" in "a.txt/b" is a file,
// means the path is absent; any other error, such as EACCES, leaves the answer open as kUnknown.
// An empty path is reported missing without a system call.
PathState QueryPath(const std::string& path) {
  if (path.empty()) return PathState::kNotFound;
  struct stat st;
  // A link counts by what it names: a record of a link whose target is gone
  // is a record of a file that no longer exists.
  if (stat(path.c_str(), &st) == 0) return PathState::kExists;
  return (errno == ENOENT || errno == ENOTDIR) ? PathState::kNotFound : PathState::kUnknown;
}

Expected<bool> IsDirectory(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return Error{std::strerror(errno)};
  return S_ISDIR(st.st_mode) != 0;
}

namespace {

// Modification time becomes nanoseconds since the epoch: seconds times 10^9 plus the nanosecond
// part, so 12 s and 5 ns give 12000000005. Device and inode number identify the file itself rather
// than its name.
FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.file_id = static_cast<std::uint64_t>(st.st_ino);
  stamp.directory = S_ISDIR(st.st_mode);
  return stamp;
}

}  // namespace

Expected<FileStamp> StampOf(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return Error{std::strerror(errno)};
  return StampFrom(st);
}

// Unlike the stream form, this looks up the name at call time and follows symbolic links.
Expected<FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error{std::strerror(errno)};
  return StampFrom(st);
}

// Reads errno, so it must come before any other call that may change errno.
std::string LastErrorText() { return std::strerror(errno); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  // Cleared so that a failure that leaves errno untouched does not report an older error.
  errno = 0;
  return std::fopen(path.c_str(), mode);
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error{std::strerror(errno)};
  return std::nullopt;
}

// The file is created with create_mode, less the umask, if missing, and is never truncated. If
// fdopen fails, the descriptor is closed and errno is set back to fdopen's error, so the caller
// sees that reason and not close's result.
std::FILE* OpenReadWriteCreate(const std::string& path, unsigned create_mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(create_mode));
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "r+b");
  if (file == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return file;
}

// ---- directories ------------------------------------------------------------------

char PathSeparator() { return '/'; }

namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

// DT_UNKNOWN means the file system did not fill in d_type; it stays apart from kOther because the
// type is not known rather than unusual.
EntryKind KindOfDirentType(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kDirectory;
    case DT_LNK: return EntryKind::kSymlink;
    case DT_UNKNOWN: return EntryKind::kUnknown;
    default: return EntryKind::kOther;
  }
}

}  // namespace

// All names are packed into listing->names, and each entry holds the offset and length of its name
// there plus its kind: "a" then "bc" give names "abc" and entries {0,1} and {1,2}. The order is
// readdir's, "." and ".." are skipped, and on a read error the listing keeps the entries read so
// far.
Status ReadDirectory(const std::string& path, DirListing* listing) {
  listing->names.clear();
  listing->entries.clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return Error{"open " + path + ": " + std::strerror(errno)};
  int failure = 0;
  for (;;) {
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      // Saved now because closedir may overwrite errno; 0 means the end of the directory was
      // reached.
      failure = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const std::size_t size = std::strlen(name);
    listing->entries.push_back({listing->names.size(), size, KindOfDirentType(entry->d_type)});
    listing->names.append(name, size);
  }
  closedir(dir);
  if (failure != 0) return Error{"readdirent " + path + ": " + std::strerror(failure)};
  return std::nullopt;
}

Expected<EntryKind> LinkKind(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link reports kSymlink whatever it points to.
  if (lstat(path.c_str(), &st) != 0) return Error{"lstat " + path + ": " + std::strerror(errno)};
  return KindOfMode(st.st_mode);
}

// ---- replacing files safely -----------------------------------------------------

std::string ResolveLink(const std::string& path) {
  struct stat st;
  // Only a path that is itself a symbolic link is resolved; any other path, or one lstat cannot
  // read, comes back unchanged. realpath resolves the whole chain into an absolute path, and when
  // it fails, as for a dangling link, the path is returned as given.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* target = realpath(path.c_str(), nullptr);
  if (target == nullptr) return path;
  std::string resolved(target);
  std::free(target);
  return resolved;
}

// Blocks until an exclusive flock is held, retrying when a signal interrupts the wait. The
// descriptor moves into the FileLock, whose destructor closes it and so releases the lock; on any
// other error it is closed and no lock is returned.
Expected<FileLock> FileLock::Acquire(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error{std::strerror(errno)};
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Error error{std::strerror(errno)};
    ::close(fd);
    return error;
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

// The flush moves the stream's buffer into the kernel first, and fsync then forces it to disk;
// without the flush, buffered bytes would miss the sync.
Status SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return Error{std::strerror(errno)};
  if (fsync(fileno(file)) != 0) return Error{std::strerror(errno)};
  return std::nullopt;
}

unsigned FilePermissions(const std::string& path, unsigned fallback) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fallback;
  // The mask keeps the permission bits along with set-user-id, set-group-id and sticky, and drops
  // the file type: mode 0100644 gives 0644.
  return st.st_mode & 07777;
}

Status SetFilePermissions(std::FILE* file, unsigned mode) {
  if (fchmod(fileno(file), static_cast<mode_t>(mode)) != 0) return Error{std::strerror(errno)};
  return std::nullopt;
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  // rename replaces `to` in one step, so readers see the old file or the new one and never a mix;
  // across file systems it fails with EXDEV.
  if (std::rename(from.c_str(), to.c_str()) != 0) return Error{std::strerror(errno)};
  // Make the new directory entry durable too.
  const auto slash = to.rfind('/');
  // The directory is the text before the last slash: "out/a.sig" gives "out", "/a.sig" gives "/",
  // and "a.sig" gives ".". Failing to open or sync it is ignored, because the rename has already
  // succeeded.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
  return std::nullopt;
}

// ---- interrupts -----------------------------------------------------------------

namespace {
// Holds the last signal number caught, or 0 when none has been; interrupt_count counts every
// signal caught, so repeats can be seen.
std::atomic<int> interrupt_signal{0};
std::atomic<int> interrupt_count{0};

void OnInterrupt(int sig) {
  interrupt_signal.store(sig);
  interrupt_count.fetch_add(1);
}

// A hang-up that the caller chose to ignore (nohup) stays ignored, and gets
// back its disposition afterwards.
struct sigaction hangup_before {};
bool hangup_taken = false;
}  // namespace

// SIGINT and SIGTERM always go to OnInterrupt. SIGHUP goes there only when it was not already
// ignored, and its former action is saved for RestoreInterruptHandler.
void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns so the run can wind down
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A terminal or an ssh session that goes away asks the run to end, as a
  // termination request does.
  hangup_taken = sigaction(SIGHUP, nullptr, &hangup_before) == 0 && hangup_before.sa_handler != SIG_IGN;
  if (hangup_taken) sigaction(SIGHUP, &sa, nullptr);
}

// SIGINT and SIGTERM go back to the default action, not to whatever they had before; SIGHUP gets
// its saved action back only if it was taken.
void RestoreInterruptHandler() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (hangup_taken) sigaction(SIGHUP, &hangup_before, nullptr);
  hangup_taken = false;
}

// Blocks the three caught signals in the calling thread only. Threads it creates afterwards
// inherit the mask, so the signals are delivered to a thread that has not blocked them.
void BlockInterruptsInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreClosedOutput() {
  // A reader that leaves (`| head`) must not end the run by a signal before
  // the signatures made so far are recorded: the write fails with EPIPE
  // instead, and its caller decides.
  signal(SIGPIPE, SIG_IGN);
}

// Becomes true at the first caught signal, and nothing resets it.
bool InterruptRequested() { return interrupt_signal.load() != 0; }

int InterruptCount() { return interrupt_count.load(); }

// Gives 128 plus the signal number, as shells report a process ended by that signal, so SIGTERM
// (15) gives 143; with no signal caught, SIGINT's 130 is used.
int InterruptExitStatus() {
  const int sig = interrupt_signal.load();
  return 128 + (sig ? sig : SIGINT);
}

// ---- UDP ----------------------------------------------------------------------------

UdpSocket::~UdpSocket() { Close(); }

// -1 marks a socket without a descriptor, so the moved-from object's destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// An empty host passes null to getaddrinfo, which without AI_PASSIVE yields loopback addresses.
// Each result is copied as raw sockaddr bytes with its family, type and protocol, so the list
// outlives freeaddrinfo; EAI_SYSTEM means the reason is in errno.
Expected<std::vector<SocketAddress>> Resolve(const std::string& host, const std::string& port, SocketKind kind) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::kTcp ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = kind == SocketKind::kTcp ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return Error{"lookup " + host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc))};
  std::vector<SocketAddress> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    addresses.push_back(SocketAddress{ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                                      std::string(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen)});
  }
  freeaddrinfo(list);
  return addresses;
}

// Tries the addresses in order and keeps the first socket whose connect succeeds; for UDP, connect
// only fixes the peer address. The result is the last error met, or "no address" for an empty
// list, and because any open socket is closed first, a failure leaves this one closed.
Status UdpSocket::Connect(const std::vector<SocketAddress>& addresses) {
  Close();
  Status error = Error{"connect: no address"};
  for (const SocketAddress& address : addresses) {
    const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (fd < 0) {
      error = Error{std::string("socket: ") + std::strerror(errno)};
      continue;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                  static_cast<socklen_t>(address.bytes.size())) == 0) {
      handle_ = fd;
      error.reset();
      break;
    }
    error = Error{std::string("connect: ") + std::strerror(errno)};
    ::close(fd);
  }
  return error;
}

std::string UdpSocket::LocalAddress() const { return is_open() ? internal::SocketLocalAddress(handle_) : ""; }

std::string internal::SocketLocalAddress(std::intptr_t handle) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char ip[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
    return "[" + std::string(ip) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
  inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a->sin_port));
}

// Sends one datagram per call. MSG_NOSIGNAL keeps a failed send from raising SIGPIPE, and because
// the interrupt handler sets no SA_RESTART, EINTR can occur and is retried.
Status UdpSocket::Send(std::string_view bytes) {
  if (!is_open()) return Error{"not connected"};
  for (;;) {
    if (::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0) return std::nullopt;
    if (errno != EINTR) return Error{std::strerror(errno)};
  }
}

void UdpSocket::Close() {
  // Calling it again does nothing, since handle_ is set to -1 below.
  if (!is_open()) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace qm::platform
